#include "support/update_fixture.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "tessalo/platform/env.hpp"
#include "tessalo/platform/process.hpp"
#include "tessalo/platform/tools.hpp"
#include "support/codex_app_fixture.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;

namespace testsupport {

namespace {

// Logs the run, one bracketed argument after another.
constexpr const char* LOG_RUN = "printf '[%s]' \"$@\" >> \"$(dirname \"$0\")/$(basename \"$0\").log\"; echo >> \"$(dirname \"$0\")/$(basename \"$0\").log\"";

}  // namespace

fs::path fake_manager_binary() { return fs::path(TESSALO_FAKE_MANAGER_BIN); }
fs::path built_updater_binary() { return fs::path(TESSALO_UPDATER_BIN); }

fs::path make_manager_bundle(const fs::path& app, const ManagerBundleSpec& spec) {
    fs::create_directories(app / "Contents" / "MacOS");
    fs::create_directories(app / "Contents" / "Helpers");
    fs::create_directories(app / "Contents" / "Resources");
    CodexAppSpec plist;
    plist.identifier = spec.identifier;
    plist.executable = spec.executable;
    plist.short_version = spec.version;
    plist.bundle_version = std::nullopt;
    write_info_plist(app / "Contents" / "Info.plist", plist);
    const fs::path manager = app / "Contents" / "MacOS" / "PelloryAssistantManager";
    const fs::path updater = app / "Contents" / "Helpers" / "pellory-updater";
    fs::copy_file(fake_manager_binary(), manager, fs::copy_options::overwrite_existing);
    fs::copy_file(spec.updater.value_or(fake_manager_binary()), updater, fs::copy_options::overwrite_existing);
    fs::permissions(manager, fs::perms(0755));
    fs::permissions(updater, fs::perms(0755));
    write_file(app / "Contents" / "Resources" / "fake-manager-marker", spec.marker);
    if (spec.lifetime_ms)
        write_file(app / "Contents" / "Resources" / "fake-manager-lifetime-ms", std::to_string(*spec.lifetime_ms));
    return app;
}

std::string make_update_image(const fs::path& app, const fs::path& image) {
    if (app.filename() != "Pellory 助手.app") throw std::runtime_error("the image's application is \"Pellory 助手.app\"");
    const auto tar = platform::find_on_path("tar", platform::env::get("PATH").value_or("/usr/bin:/bin"));
    if (!tar) throw std::runtime_error("tar not found");
    auto packed = platform::process::run(*tar, {"-czf", image.string(), "-C", app.parent_path().string(),
                                                app.filename().string()});
    if (!packed || !packed->success()) throw std::runtime_error("tar failed: " + (packed ? packed->err : packed.error().full()));
    return read_file(image);
}

void write_fake_update_tools(const fs::path& dir, const FakeUpdateTools& tools) {
    fs::create_directories(dir);
    if (tools.hdiutil)
        write_tool(dir, "hdiutil", std::string(LOG_RUN) + R"(
case "$1" in
attach)
  [ "$#" -eq 6 ] && [ "$2" = -nobrowse ] && [ "$3" = -readonly ] && [ "$4" = -mountpoint ] || exit 2
  [ -d "$5" ] && [ -f "$6" ] || exit 2
  tar -xf "$6" -C "$5" || exit 1 ;;
detach)
  [ "$#" -eq 2 ] && [ -d "$2" ] || exit 2
  find "$2" -mindepth 1 -delete || exit 1 ;;
*) exit 2 ;;
esac)");
    if (tools.ditto)
        write_tool(dir, "ditto", std::string(LOG_RUN) + "\n[ \"$#\" -eq 2 ] && [ -d \"$1\" ] && [ ! -e \"$2\" ] || exit 2\n" +
                                     (tools.ditto_exit == 0 ? "cp -a \"$1\" \"$2\"" :
                                                              "mkdir \"$2\" && cp -a \"$1/Contents/Info.plist\" \"$2/\"; exit " +
                                                                  std::to_string(tools.ditto_exit)));
    if (tools.codesign)
        write_tool(dir, "codesign",
                   std::string(LOG_RUN) +
                       "\n[ \"$#\" -eq 4 ] && [ \"$1\" = --verify ] && [ \"$2\" = --deep ] && [ \"$3\" = --strict ] "
                       "&& [ -d \"$4\" ] || exit 2\nexit " +
                       std::to_string(tools.codesign_exit));
    if (tools.lipo_output)
        write_tool(dir, "lipo",
                   std::string(LOG_RUN) + "\n[ \"$#\" -eq 2 ] && [ \"$1\" = -archs ] && [ -f \"$2\" ] || exit 2\nprintf '%s' '" +
                       *tools.lipo_output + "'\nexit " + std::to_string(tools.lipo_exit));
}

namespace {

/// `width - 1` zero-padded octal digits and the NUL that ends a tar header field. Written by
/// hand: GCC's format check cannot see that the fixture's values fit, and fails optimised builds.
void put_octal(char* field, std::size_t width, std::uint64_t value) {
    field[width - 1] = '\0';
    for (std::size_t i = width - 1; i-- > 0;) {
        field[i] = static_cast<char>('0' + (value & 7u));
        value >>= 3;
    }
}

}  // namespace

std::string tar_archive(const std::vector<TarEntry>& entries) {
    std::string out;
    for (const auto& e : entries) {
        if (e.name.size() > 100 || e.link.size() > 100) throw std::runtime_error("tar names are kept under 100 bytes");
        std::array<char, 512> h{};
        std::memcpy(h.data(), e.name.data(), e.name.size());
        put_octal(h.data() + 100, 8, e.mode);
        put_octal(h.data() + 108, 8, 0);
        put_octal(h.data() + 116, 8, 0);
        put_octal(h.data() + 124, 12, e.type == '0' ? e.content.size() : 0);
        put_octal(h.data() + 136, 12, 1700000000);
        h[156] = e.type;
        std::memcpy(h.data() + 157, e.link.data(), e.link.size());
        std::memcpy(h.data() + 257, "ustar", 6);
        std::memcpy(h.data() + 263, "00", 2);
        put_octal(h.data() + 329, 8, e.dev_major);
        put_octal(h.data() + 337, 8, e.dev_minor);
        std::memset(h.data() + 148, ' ', 8);
        unsigned sum = 0;
        for (char c : h) sum += static_cast<unsigned char>(c);
        std::snprintf(h.data() + 148, 8, "%06o", sum);
        out.append(h.data(), h.size());
        if (e.type == '0') {
            out += e.content;
            out.append((512 - e.content.size() % 512) % 512, '\0');
        }
    }
    out.append(1024, '\0');
    return out;
}

std::string gzip(std::string_view bytes) {
    platform::process::Options options;
    options.stdin_data = std::string(bytes);
    auto packed = platform::process::run("/usr/bin/gzip", {"-c", "-n"}, options);
    if (!packed || !packed->success()) throw std::runtime_error("gzip failed");
    return packed->out;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

std::vector<std::string> fake_tool_runs(const fs::path& dir, const std::string& tool) {
    std::vector<std::string> lines;
    if (!fs::exists(dir / (tool + ".log"))) return lines;
    std::istringstream in(read_file(dir / (tool + ".log")));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<pid_t> child_processes() {
    std::vector<pid_t> out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code ec;
        if (!fs::exists(entry.path() / "stat", ec)) continue;
        std::string stat;
        try {
            stat = read_file(entry.path() / "stat");
        } catch (...) {
            continue;  // ended meanwhile
        }
        // "<pid> (<comm>) <state> <ppid> ...": the command name may hold spaces and parentheses.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        long ppid = 0;
        rest >> state >> ppid;
        if (ppid == ::getpid()) out.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return out;
}

void end_children(const std::vector<pid_t>& keep) {
    for (pid_t pid : child_processes()) {
        if (std::find(keep.begin(), keep.end(), pid) != keep.end()) continue;
        ::kill(pid, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

}  // namespace testsupport
