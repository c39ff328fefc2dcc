#include "tessalo/core/relay_config/config_lines.hpp"

#include <set>

#include "tessalo/core/config_text/config_text.hpp"
#include "tessalo/core/utf8/utf8.hpp"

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

SharedConfigKeys shared_config_keys(std::string_view shared) {
    SharedConfigKeys out;
    bool in_root = true;
    for (const auto& each : config_text::config_lines(shared)) {
        const std::string_view line = each.content;
        if (config_text::is_config_header_line(line)) {
            in_root = false;
            out.headers.insert(std::string(utf8::trim(line)));
            continue;
        }
        if (!in_root) continue;
        auto key = config_text::config_key_of_line(line);
        if (!key.empty()) out.root_keys.insert(std::string(key));
    }
    return out;
}

std::string normalize_duplicate_toml_text(std::string_view text) {
    // A text that parses holds no repeats (TOML forbids them): it keeps every line, those
    // inside its multi-line strings included. Only a text that does not parse is cleaned.
    if (config_text::validate_toml_text(config_text::skip_byte_order_marks(text))) {
        std::vector<std::string_view> all;
        for (const auto& each : config_text::config_lines(text)) all.push_back(each.content);
        return config_text::normalize_text_toml(config_text::join_config_lines(all));
    }
    std::vector<std::string_view> kept;
    std::set<std::string, std::less<>> seen_headers;
    std::set<std::string, std::less<>> seen_root_keys;
    bool in_root = true;
    bool dropping = false;
    for (const auto& each : config_text::config_lines(text)) {
        const std::string_view line = each.content;
        auto trimmed = utf8::trim(line);
        if (config_text::is_config_header_line(line)) {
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
            auto key = config_text::config_key_of_line(line);
            if (!key.empty() && key.find('.') == std::string_view::npos) {
                if (!seen_root_keys.insert(std::string(key)).second) continue;
            }
        }
        kept.push_back(line);
    }
    return config_text::normalize_text_toml(config_text::join_config_lines(kept));
}

ContextSplit split_context_sections(std::string_view text) {
    std::vector<std::string_view> common, context;
    bool in_context = false;
    for (const auto& each : config_text::config_lines(text)) {
        const std::string_view line = each.content;
        if (config_text::is_config_header_line(line)) {
            auto t = utf8::trim(line);
            in_context = t.starts_with("[mcp_servers.") || t.starts_with("[skills.") || t.starts_with("[plugins.");
        }
        (in_context ? context : common).push_back(line);
    }
    return {config_text::join_config_lines(common), config_text::join_config_lines(context)};
}

}  // namespace relay_config
