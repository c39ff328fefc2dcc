#include "relay_config/config_lines.hpp"

#include <set>

#include "utf8/utf8.hpp"

namespace relay_config {
namespace {

// The name inside a header's brackets with white space outside quotes removed, so that
// "[ a . b ]" and "[a.b]" name the same table for the array-of-tables bookkeeping.
std::string header_name(std::string_view trimmed) {
    std::size_t depth = trimmed.starts_with("[[") ? 2 : 1;
    std::string_view inner = trimmed.substr(depth);
    if (inner.size() >= depth) inner.remove_suffix(depth);
    std::string out;
    char quote = 0;
    for (char c : inner) {
        if (quote) {
            out += c;
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
            out += c;
        } else if (c != ' ' && c != '\t') {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::string join_config_lines(const std::vector<std::string_view>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out.append(lines[i]);
    }
    return out;
}

SharedConfigKeys shared_config_keys(std::string_view shared) {
    SharedConfigKeys out;
    bool in_root = true;
    for (auto line : split_config_lines(shared)) {
        if (is_config_header_line(line)) {
            in_root = false;
            out.headers.insert(std::string(utf8::trim(line)));
            continue;
        }
        if (!in_root) continue;
        auto key = config_key_of_line(line);
        if (!key.empty()) out.root_keys.insert(std::string(key));
    }
    return out;
}

std::vector<std::string_view> split_config_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = nl == std::string_view::npos ? text : text.substr(0, nl);
        if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

bool is_config_header_line(std::string_view line) {
    auto t = utf8::trim(line);
    return !t.empty() && t.front() == '[' && t.back() == ']';
}

std::string_view config_key_of_line(std::string_view line) {
    auto t = utf8::trim(line);
    if (t.empty() || t.front() == '#' || is_config_header_line(t)) return {};
    auto eq = t.find('=');
    if (eq == std::string_view::npos) return {};
    return utf8::trim(t.substr(0, eq));
}

std::string normalize_config_lines_text(std::string_view text) {
    auto t = utf8::trim(text);
    if (t.empty()) return {};
    std::string out(t);
    out += '\n';
    return out;
}

std::string normalize_duplicate_toml_text(std::string_view text) {
    std::vector<std::string_view> kept;
    std::set<std::string, std::less<>> seen_headers;
    std::set<std::string, std::less<>> seen_root_keys;
    bool in_root = true;
    bool dropping = false;
    for (auto line : split_config_lines(text)) {
        auto trimmed = utf8::trim(line);
        if (is_config_header_line(line)) {
            in_root = false;
            if (trimmed.starts_with("[[")) {
                // A new element of an array of tables: its own sub-tables start afresh.
                std::string name = header_name(trimmed);
                for (auto it = seen_headers.begin(); it != seen_headers.end();) {
                    std::string other = header_name(*it);
                    if (other.size() > name.size() && other.starts_with(name) && other[name.size()] == '.')
                        it = seen_headers.erase(it);
                    else
                        ++it;
                }
                dropping = false;
                kept.push_back(line);
                continue;
            }
            if (!seen_headers.insert(std::string(trimmed)).second) {
                dropping = true;
                continue;
            }
            dropping = false;
            kept.push_back(line);
            continue;
        }
        if (dropping) continue;
        if (in_root && !trimmed.empty() && trimmed.front() != '#') {
            auto key = config_key_of_line(line);
            if (!key.empty() && key.find('.') == std::string_view::npos) {
                if (!seen_root_keys.insert(std::string(key)).second) continue;
            }
        }
        kept.push_back(line);
    }
    return normalize_config_lines_text(join_config_lines(kept));
}

std::string normalize_config_text(std::string_view text) { return normalize_duplicate_toml_text(text); }

ContextSplit split_context_sections(std::string_view text) {
    std::vector<std::string_view> common, context;
    bool in_context = false;
    for (auto line : split_config_lines(text)) {
        if (is_config_header_line(line)) {
            auto t = utf8::trim(line);
            in_context = t.starts_with("[mcp_servers.") || t.starts_with("[skills.") || t.starts_with("[plugins.");
        }
        (in_context ? context : common).push_back(line);
    }
    return {join_config_lines(common), join_config_lines(context)};
}

}  // namespace relay_config
