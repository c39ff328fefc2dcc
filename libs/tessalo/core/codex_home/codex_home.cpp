#include "tessalo/core/codex_home/codex_home.hpp"

#include "tessalo/core/paths/paths.hpp"
#include "tessalo/platform/env.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace codex_home {

std::optional<std::filesystem::path> user_home_dir() { return paths::user_home(); }

std::filesystem::path default_codex_home_dir() {
    if (auto raw = platform::env::get("CODEX_HOME"); raw && !raw->empty() && !utf8::is_blank(utf8::lossy(*raw))) {
        std::error_code ec;
        if (std::filesystem::is_directory(*raw, ec)) return std::filesystem::path(*raw);
    }
    if (auto home = user_home_dir()) return *home / ".codex";
    return std::filesystem::path(".codex");
}

}  // namespace codex_home
