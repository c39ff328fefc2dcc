#include "tessalo/core/desktop_entry/desktop_entry.hpp"

#include "tessalo/base/atomic_write.hpp"
#include "tessalo/base/cat.hpp"
#include "tessalo/core/paths/paths.hpp"
#include "tessalo/platform/env.hpp"

namespace desktop_entry {
namespace {

namespace fs = std::filesystem;
using tessalo::Error;
using tessalo::Result;

bool has_control(std::string_view text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) return true;
    }
    return false;
}

/// A string value: backslash escapes for the characters the format reserves.
std::string escape_value(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\') {
            out += "\\\\";
        } else if (c == ' ' && i == 0) {
            out += "\\s";  // a leading space would be trimmed by readers
        } else {
            out += c;
        }
    }
    return out;
}

/// One Exec argument: quoted when it holds a reserved character, with `"`, `` ` ``, `$` and
/// `\` escaped inside the quotes, and `%` doubled so it is never read as a field code.
std::string quote_argument(std::string_view arg) {
    static constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`=";
    bool needs_quotes = arg.empty();
    for (char c : arg) {
        if (reserved.find(c) != std::string_view::npos) needs_quotes = true;
    }
    std::string out;
    if (needs_quotes) out += '"';
    for (char c : arg) {
        if (needs_quotes && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
        if (c == '%') out += '%';
        out += c;
    }
    if (needs_quotes) out += '"';
    return out;
}

Result<void> check(std::string_view key, std::string_view value) {
    if (has_control(value)) return std::unexpected(Error(tessalo::cat("desktop entry ", key, " holds a control character")));
    return {};
}

}  // namespace

Result<std::string> render(const Entry& entry) {
    if (entry.name.empty()) return std::unexpected(Error("desktop entry has no name"));
    if (entry.exec.empty() || entry.exec.front().empty()) return std::unexpected(Error("desktop entry has no command"));
    TESSALO_TRY(check("Name", entry.name));
    TESSALO_TRY(check("Icon", entry.icon));
    if (entry.comment) TESSALO_TRY(check("Comment", *entry.comment));
    if (entry.startup_wm_class) TESSALO_TRY(check("StartupWMClass", *entry.startup_wm_class));
    std::string exec;
    for (const auto& arg : entry.exec) {
        TESSALO_TRY(check("Exec", arg));
        if (!exec.empty()) exec += ' ';
        exec += quote_argument(arg);
    }
    std::string out = "[Desktop Entry]\nType=Application\nVersion=1.4\n";
    out += tessalo::cat("Name=", escape_value(entry.name), "\n");
    if (entry.comment) out += tessalo::cat("Comment=", escape_value(*entry.comment), "\n");
    // Exec is a string value too: the quoted command line is escaped once more.
    out += tessalo::cat("Exec=", escape_value(exec), "\n");
    if (!entry.icon.empty()) out += tessalo::cat("Icon=", escape_value(entry.icon), "\n");
    out += tessalo::cat("Terminal=", entry.terminal ? "true" : "false", "\n");
    out += tessalo::cat("NoDisplay=", entry.no_display ? "true" : "false", "\n");
    if (entry.startup_wm_class) out += tessalo::cat("StartupWMClass=", escape_value(*entry.startup_wm_class), "\n");
    if (!entry.categories.empty()) {
        std::string list;
        for (const auto& category : entry.categories) {
            TESSALO_TRY(check("Categories", category));
            list += category;
            list += ';';
        }
        out += tessalo::cat("Categories=", escape_value(list), "\n");
    }
    return out;
}

Result<void> write(const fs::path& file, const Entry& entry) {
    auto text = TESSALO_TRY(render(entry));
    tessalo::AtomicWriteOptions options;
    options.file_mode = 0644;
    options.dir_mode = 0755;
    return tessalo::atomic_write(file, text, options);
}

fs::path data_home() {
    if (auto xdg = platform::env::get("XDG_DATA_HOME"); xdg && !xdg->empty() && fs::path(*xdg).is_absolute()) {
        return *xdg;
    }
    if (auto home = paths::user_home()) return *home / ".local" / "share";
    return fs::path(".local") / "share";
}

fs::path applications_dir() {
    return data_home() / "applications";
}

std::optional<std::string> value_of(std::string_view text, std::string_view key) {
    bool in_group = false;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        auto end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.starts_with('[')) {
            in_group = line == "[Desktop Entry]";
            continue;
        }
        if (!in_group || !line.starts_with(key)) continue;
        auto rest = line.substr(key.size());
        auto first = rest.find_first_not_of(' ');
        if (first == std::string_view::npos || rest[first] != '=') continue;
        rest = rest.substr(first + 1);
        rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
        std::string value;
        for (std::size_t i = 0; i < rest.size(); ++i) {
            if (rest[i] == '\\' && i + 1 < rest.size()) {
                const char n = rest[++i];
                value += n == 's' ? ' ' : n == 'n' ? '\n' : n == 't' ? '\t' : n == 'r' ? '\r' : n;
            } else {
                value += rest[i];
            }
        }
        return value;
    }
    return std::nullopt;
}

}  // namespace desktop_entry
