#include "tessalo/core/app_discovery/app_discovery.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include "tessalo/core/app_paths/app_paths.hpp"
#include "tessalo/core/codex_app/codex_app.hpp"
#include "tessalo/platform/tools.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace app_discovery {
namespace fs = std::filesystem;

namespace {

bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

bool is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

}  // namespace

std::optional<fs::path> resolve_codex_app_dir_with_saved(const std::optional<fs::path>& explicit_path,
                                                          const std::optional<std::string>& saved) {
    if (explicit_path) {
        if (auto dir = normalize_codex_app_path(*explicit_path)) return dir;
    }
    if (saved) {
        std::string_view text = utf8::trim_ascii(*saved);
        if (!text.empty()) return normalize_codex_app_path(fs::path(std::string(text)));
    }
    return find_macos_codex_app_default();
}

std::optional<fs::path> normalize_codex_app_path(const fs::path& path) {
    if (path.empty()) return std::nullopt;
    if (app_paths::is_supported_app_executable_name(app_paths::last_component(path))) {
        if (is_file(path)) return app_paths::without_trailing_separator(path).parent_path();
        return std::nullopt;
    }
    if (app_paths::has_app_extension(path)) {
        auto valid = codex_app::validate_codex_app(path);
        if (!valid) return std::nullopt;
        return *valid;
    }
    // The Linux package: its folder, its `ChatGPT`, its `codex-launcher` or a link to one of
    // them (`/usr/bin/chatgpt`) all name the install root, which must pass the validation.
    if (const fs::path root = app_paths::linux_install_root_of(path); app_paths::is_linux_install_root(root)) {
        auto valid = codex_app::validate_codex_app(root);
        if (!valid) return std::nullopt;
        return *valid;
    }
    if (app_paths::executable_in_dir(path)) return path;
    const fs::path sub = path / "app";
    if (is_dir(sub) && app_paths::executable_in_dir(sub)) return sub;
    return std::nullopt;
}

std::optional<fs::path> find_macos_codex_app_default() {
    std::vector<fs::path> kept;
    const auto tools = platform::Tools::current();
    for (const auto& root : tools.applications_roots()) {
        for (const auto& list : {app_paths::linux_app_candidates(root), app_paths::macos_app_candidates(root)}) {
            for (const auto& candidate : list) {
                if (auto valid = codex_app::validate_codex_app(candidate)) kept.push_back(*valid);
            }
        }
    }
    std::sort(kept.begin(), kept.end());
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    if (kept.size() == 1) return kept.front();
    return std::nullopt;
}

}  // namespace app_discovery
