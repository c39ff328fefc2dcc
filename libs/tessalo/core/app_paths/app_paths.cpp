#include "tessalo/core/app_paths/app_paths.hpp"

#include <algorithm>
#include <charconv>

#include "tessalo/core/app_paths/info_plist.hpp"
#include "tessalo/base/checked_read.hpp"
#include "tessalo/platform/fs.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace app_paths {
namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 4> bundle_names = {"Codex.app", "OpenAI Codex.app", "OpenAI.Codex.app",
                                                          "ChatGPT.app"};
// The folder names of the package's install roots ("/usr/lib/chatgpt", "/opt/Codex",
// "/opt/ChatGPT"): a root handed to the discovery may be such a folder or hold one.
constexpr std::array<std::string_view, 3> linux_root_names = {"chatgpt", "Codex", "ChatGPT"};
constexpr std::string_view linux_executable = "ChatGPT";
constexpr std::string_view linux_launcher = "codex-launcher";
constexpr std::array<std::string_view, 3> default_executables = {"Codex.exe", "ChatGPT.exe", "codex.exe"};

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

bool istarts_with(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

// Lossy text of a path with every backslash turned into "/".
std::string slashed(const fs::path& p) {
    std::string s = p.string();
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

std::vector<std::string> pieces(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('/', start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) out.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

bool exists_any(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

std::optional<std::string> manifest_executable(const fs::path& dir) {
    fs::path manifest_dir = iequals(last_component(dir), "app") ? without_trailing_separator(dir).parent_path() : dir;
    auto text = platform::fs::read_file(manifest_dir / "AppxManifest.xml");
    if (!text) return std::nullopt;
    std::string_view xml = *text;
    std::size_t pos = 0;
    while ((pos = xml.find("<Application", pos)) != std::string_view::npos) {
        std::size_t after = pos + std::string_view("<Application").size();
        pos = after;
        if (after >= xml.size()) break;
        char next = xml[after];
        if (next != ' ' && next != '\t' && next != '\n' && next != '\r' && next != '\f' && next != '\v') continue;
        auto close = xml.find('>', after);
        if (close == std::string_view::npos) return std::nullopt;
        std::string_view tag = xml.substr(pos, close - pos);
        if (auto id = xml_attribute(tag, "Id"); id && *id != "App") continue;
        auto exe = xml_attribute(tag, "Executable");
        if (!exe) return std::nullopt;
        std::string value = *exe;
        std::replace(value.begin(), value.end(), '\\', '/');
        auto parts = pieces(value);
        if (value.empty() || value.back() == '/' || parts.empty()) return std::nullopt;
        const std::string& name = parts.back();
        if (name == "." || name == "..") return std::nullopt;
        if (is_supported_app_executable_name(name) && is_file(dir / name)) return (dir / name).string();
    }
    return std::nullopt;
}

}  // namespace

const std::array<CodexPackageSpec, 2>& codex_package_specs() {
    static const std::array<CodexPackageSpec, 2> specs = {{
        {"OpenAI.Codex", "App", {"ChatGPT.exe", "Codex.exe", "codex.exe"}},
        {"OpenAI.CodexBeta", "App", {"ChatGPT.exe", "Codex.exe", "codex.exe"}},
    }};
    return specs;
}

fs::path without_trailing_separator(const fs::path& p) {
    std::string s = p.string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return fs::path(s);
}

bool has_app_extension(const fs::path& p) { return without_trailing_separator(p).extension() == ".app"; }

std::string last_component(const fs::path& p) { return without_trailing_separator(p).filename().string(); }

fs::path linux_metadata_path(const fs::path& root) {
    return root / "resources" / "linux-package-metadata.json";
}

tessalo::Result<json::Value> read_linux_metadata(const fs::path& root) {
    // Written by the package, read only for its brand and version: a link is followed.
    auto text = TESSALO_TRY(tessalo::read_checked(linux_metadata_path(root),
                                                  {.max_bytes = tessalo::k_record_file_limit, .refuse_links = false}));
    return json::parse_strict(text, {.allow_bom = true});
}

bool is_linux_install_root(const fs::path& dir) {
    return exists_any(linux_metadata_path(dir)) || exists_any(dir / std::string(linux_executable));
}

fs::path linux_install_root_of(const fs::path& path) {
    std::error_code ec;
    const fs::path target = fs::canonical(path, ec);
    if (ec) return path;
    // A folder chooser opened inside the install root hands back its one subfolder
    // `resources` as readily as the root itself.
    if (fs::is_directory(target, ec) && target.filename() == "resources" && is_linux_install_root(target.parent_path()))
        return target.parent_path();
    if (!fs::is_regular_file(target, ec)) return path;
    const std::string name = target.filename().string();
    if (name == linux_executable || name == linux_launcher) return target.parent_path();
    return path;
}

std::vector<fs::path> linux_app_candidates(const fs::path& dir) {
    // The root itself (the release roots are install roots), then the install folders it
    // may hold (a dev root holds app folders).
    std::vector<fs::path> out{dir};
    for (auto name : linux_root_names) out.push_back(dir / name);
    return out;
}

std::vector<fs::path> macos_app_candidates(const fs::path& dir) {
    if (dir.extension() == ".app") return {dir};
    std::vector<fs::path> out;
    for (auto name : bundle_names) out.push_back(dir / name);
    return out;
}

std::optional<std::string> macos_app_plist_value(const fs::path& app, const char* key) {
    auto plist = InfoPlist::read(app / "Contents" / "Info.plist");
    if (!plist) return std::nullopt;
    return plist->string(key);
}

std::optional<std::string> codex_app_version(const fs::path& app) {
    if (has_app_extension(app)) {
        if (auto v = macos_app_plist_value(app, "CFBundleShortVersionString")) return v;
        return macos_app_plist_value(app, "CFBundleVersion");
    }
    if (is_linux_install_root(app)) {
        if (auto meta = read_linux_metadata(app); meta && meta->is_object()) {
            auto it = meta->find("version");
            if (it != meta->end() && it->is_string() && !utf8::trim_ascii(it->get_ref<const std::string&>()).empty())
                return it->get<std::string>();
        }
    }
    fs::path start = iequals(last_component(app), "app") ? without_trailing_separator(app).parent_path() : app;
    auto parts = pieces(slashed(start));
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        if (auto package = codex_package_parts(*it)) {
            if (!package->version.empty()) return package->version;
            break;
        }
    }
    fs::path again = last_component(app) == "app" ? without_trailing_separator(app).parent_path() : app;
    std::string last = last_component(again);
    if (four_part_version(last)) return last;
    return std::nullopt;
}

fs::path build_codex_executable(const fs::path& app) {
    if (has_app_extension(app)) {
        auto name = macos_app_plist_value(app, "CFBundleExecutable");
        if (!name || name->find('/') != std::string::npos || name->find('\\') != std::string::npos) name = "Codex";
        return app / "Contents" / "MacOS" / *name;
    }
    if (is_linux_install_root(app)) return app / std::string(linux_executable);
    if (auto from_manifest = manifest_executable(app)) return fs::path(*from_manifest);
    if (auto found = executable_in_dir(app)) return *found;
    if (auto package = package_spec_from_path(app)) return app / std::string(package->spec->executables[0]);
    return app / "Codex.exe";
}

std::optional<fs::path> executable_in_dir(const fs::path& dir) {
    std::array<std::string_view, 3> names = default_executables;
    if (auto package = package_spec_from_path(dir)) names = package->spec->executables;
    for (auto name : names) {
        fs::path candidate = dir / std::string(name);
        if (exists_any(candidate)) return candidate;
    }
    return std::nullopt;
}

bool is_supported_app_executable_name(std::string_view name) {
    return iequals(name, "codex.exe") || iequals(name, "chatgpt.exe");
}

std::optional<std::string> package_name_from_app_dir(const fs::path& path) {
    auto parts = pieces(slashed(path));
    if (parts.empty()) return std::nullopt;
    if (iequals(parts.back(), "app")) {
        parts.pop_back();
        if (parts.empty()) return std::nullopt;
    }
    return parts.back();
}

std::optional<CodexPackageParts> codex_package_parts(std::string_view name) {
    for (const auto& spec : codex_package_specs()) {
        if (!istarts_with(name, spec.family) || name.size() <= spec.family.size() || name[spec.family.size()] != '_')
            continue;
        std::string_view rest = name.substr(spec.family.size() + 1);
        auto underscore = rest.find('_');
        if (underscore == std::string_view::npos) continue;
        std::string_view tail = rest.substr(underscore + 1);
        if (tail.find("__") == std::string_view::npos) continue;
        return CodexPackageParts{&spec, std::string(rest.substr(0, underscore))};
    }
    return std::nullopt;
}

std::optional<CodexPackageParts> package_spec_from_path(const fs::path& path) {
    auto name = package_name_from_app_dir(path);
    if (!name) return std::nullopt;
    return codex_package_parts(*name);
}

std::optional<std::array<std::uint32_t, 4>> four_part_version(std::string_view text) {
    std::array<std::uint32_t, 4> out{};
    std::size_t count = 0;
    std::size_t start = 0;
    while (true) {
        auto dot = text.find('.', start);
        std::string_view piece = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (count == 4) return std::nullopt;
        if (piece.starts_with('+')) piece.remove_prefix(1);
        if (piece.empty()) return std::nullopt;
        std::uint32_t value = 0;
        auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        if (ec != std::errc() || ptr != piece.data() + piece.size()) return std::nullopt;
        out[count++] = value;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (count != 4) return std::nullopt;
    return out;
}

std::optional<std::string> xml_attribute(std::string_view tag, std::string_view name) {
    std::string needle = std::string(name) + "=";
    auto pos = tag.find(needle);
    if (pos == std::string_view::npos) return std::nullopt;
    pos += needle.size();
    if (pos >= tag.size()) return std::nullopt;
    char quote = tag[pos];
    if (quote != '\'' && quote != '"') return std::nullopt;
    auto end = tag.find(quote, pos + 1);
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(tag.substr(pos + 1, end - pos - 1));
}

}  // namespace app_paths
