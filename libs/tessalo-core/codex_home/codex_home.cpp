#include "codex_home/codex_home.hpp"

#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/env.hpp"

namespace codex_home {
namespace {

bool is_blank(std::string_view text) {
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') return false;
    }
    return true;
}

// Blank after trimming Unicode white space: besides the ASCII set, the few multi-byte
// white-space characters a pasted path may carry (NBSP, ideographic space...).
bool is_unicode_blank(std::string_view text) {
    static const std::vector<std::string_view> wide = {
        "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
        "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87",
        "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9",
        "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
    std::size_t i = 0;
    while (i < text.size()) {
        if (is_blank(text.substr(i, 1))) {
            ++i;
            continue;
        }
        bool matched = false;
        for (auto w : wide) {
            if (text.substr(i, w.size()) == w) {
                i += w.size();
                matched = true;
                break;
            }
        }
        if (!matched) return false;
    }
    return true;
}

}  // namespace

std::optional<std::filesystem::path> user_home_dir() {
    if (auto home = platform::env::get("HOME"); home && !home->empty()) return std::filesystem::path(*home);
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] != '\0') {
        return std::filesystem::path(found->pw_dir);
    }
    return std::nullopt;
}

std::filesystem::path default_codex_home_dir() {
    if (auto raw = platform::env::get("CODEX_HOME"); raw && !raw->empty() && !is_unicode_blank(*raw)) {
        std::error_code ec;
        if (std::filesystem::is_directory(*raw, ec)) return std::filesystem::path(*raw);
    }
    if (auto home = user_home_dir()) return *home / ".codex";
    return std::filesystem::path(".codex");
}

}  // namespace codex_home
