#include "support/codex_app_fixture.hpp"

#include <plist/plist.h>

#include <fstream>
#include <stdexcept>

#include "support/shared_data.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;

namespace testsupport {

fs::path fake_codex_binary() { return fs::path(TESSALO_FAKE_CODEX_BIN); }

void write_info_plist(const fs::path& file, const CodexAppSpec& spec) {
    plist_t dict = plist_new_dict();
    if (spec.numeric_identifier) plist_dict_set_item(dict, "CFBundleIdentifier", plist_new_uint(42));
    else if (spec.identifier) plist_dict_set_item(dict, "CFBundleIdentifier", plist_new_string(spec.identifier->c_str()));
    if (spec.short_version)
        plist_dict_set_item(dict, "CFBundleShortVersionString", plist_new_string(spec.short_version->c_str()));
    if (spec.bundle_version) plist_dict_set_item(dict, "CFBundleVersion", plist_new_string(spec.bundle_version->c_str()));
    if (spec.executable) plist_dict_set_item(dict, "CFBundleExecutable", plist_new_string(spec.executable->c_str()));
    if (spec.minimum_system)
        plist_dict_set_item(dict, "LSMinimumSystemVersion", plist_new_string(spec.minimum_system->c_str()));
    char* data = nullptr;
    uint32_t length = 0;
    if (spec.binary_plist) plist_to_bin(dict, &data, &length);
    else plist_to_xml(dict, &data, &length);
    write_file(file, std::string_view(data, length));
    free(data);  // libplist hands out malloc'd buffers
    plist_free(dict);
}

fs::path make_codex_app(const fs::path& bundle, const CodexAppSpec& spec) {
    fs::create_directories(bundle / "Contents" / "MacOS");
    fs::create_directories(bundle / "Contents" / "Resources");
    write_info_plist(bundle / "Contents" / "Info.plist", spec);
    if (spec.with_executable && spec.executable && !spec.executable->empty() &&
        spec.executable->find('/') == std::string::npos) {
        const fs::path exe = bundle / "Contents" / "MacOS" / *spec.executable;
        fs::copy_file(fake_codex_binary(), exe, fs::copy_options::overwrite_existing);
        fs::permissions(exe, fs::perms(0755));
    }
    write_file(bundle / "Contents" / "Resources" / "codex", "#!/bin/sh\necho codex-cli 0.1.0\n");
    fs::permissions(bundle / "Contents" / "Resources" / "codex", fs::perms(0755));
    return bundle;
}

fs::path make_linux_codex_app(const fs::path& root, const LinuxCodexAppSpec& spec) {
    fs::create_directories(root / "resources");
    if (spec.with_metadata) {
        std::string text = spec.metadata_text.value_or(R"({"codexAppBrand":")" + spec.brand +
                                                       R"(","codexBuildFlavor":"prod","version":")" + spec.version + "\"}");
        write_file(root / "resources" / "linux-package-metadata.json", text);
    }
    if (spec.with_executable) {
        fs::copy_file(fake_codex_binary(), root / "ChatGPT", fs::copy_options::overwrite_existing);
        fs::permissions(root / "ChatGPT", fs::perms(0755));
    }
    write_tool(root, "codex-launcher", "exec \"$(dirname \"$(readlink -f \"$0\")\")/ChatGPT\" \"$@\"");
    write_file(root / "resources" / "codex-catalog.json", read_file(test_data_dir() / "codex/models.json"));
    write_tool(root / "resources", "codex",
               "if [ \"$1\" = \"--version\" ]; then echo 'codex-cli 0.160.0'; exit 0; fi\n"
               "if [ \"$1 $2 $3\" = \"debug models --bundled\" ]; then cat \"$(dirname \"$0\")/codex-catalog.json\"; exit 0; fi\n"
               "exit 2");
    return root;
}

void set_foreign_elf_machine(const fs::path& file) {
    // e_machine sits at byte 18 (little-endian): x86_64 is 62, aarch64 183.
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(18);
    unsigned char machine[2] = {};
    f.read(reinterpret_cast<char*>(machine), 2);
    const unsigned char other = machine[0] == 62 ? 183 : 62;
    f.seekp(18);
    const unsigned char bytes[2] = {other, 0};
    f.write(reinterpret_cast<const char*>(bytes), 2);
    if (!f) throw std::runtime_error("cannot rewrite the ELF header of " + file.string());
}

void write_tool(const fs::path& dir, const std::string& name, const std::string& body) {
    write_file(dir / name, "#!/bin/sh\n" + body + "\n");
    fs::permissions(dir / name, fs::perms(0755));
}

ToolsOverride::ToolsOverride(const fs::path& tool_dir, std::vector<fs::path> roots,
                             std::optional<platform::Timings> timings) {
    auto tools = platform::Tools::compiled();
    tools.set_tool_dir(tool_dir).set_applications_roots(std::move(roots));
    if (timings) tools.set_timings(*timings);
    platform::Tools::set_override(tools);
}

ToolsOverride::~ToolsOverride() { platform::Tools::set_override(std::nullopt); }

}  // namespace testsupport
