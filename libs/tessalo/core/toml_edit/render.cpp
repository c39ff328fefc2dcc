// Writing TOML text: entries, keys and values of the document, and the quoting of new
// keys and strings.

#include <algorithm>

#include "tessalo/core/toml_edit/detail.hpp"

namespace toml_edit {
namespace detail {

void render_key_to(std::string& out, const std::vector<KeyPart>& key) {
    for (std::size_t i = 0; i < key.size(); ++i) {
        if (i) out.push_back('.');
        out += key[i].lead;
        out += key[i].raw;
        out += key[i].trail;
    }
}

void render_value_to(std::string& out, const ValueNode& v) {
    switch (v.kind) {
        case ValueKind::Array:
            out.push_back('[');
            for (std::size_t i = 0; i < v.items.size(); ++i) {
                const auto& it = v.items[i];
                out += it.pre;
                render_value_to(out, it.value);
                out += it.post;
                if (i + 1 < v.items.size() || v.trailing_comma) out.push_back(',');
            }
            out += v.tail;
            out.push_back(']');
            return;
        case ValueKind::InlineTable:
            out.push_back('{');
            for (std::size_t i = 0; i < v.entries.size(); ++i) {
                const auto& e = v.entries[i];
                if (i) out.push_back(',');
                render_key_to(out, e.key);
                out.push_back('=');
                out += e.after_eq;
                render_value_to(out, e.value);
                out += e.post;
            }
            out += v.tail;
            out.push_back('}');
            return;
        default: out += v.raw; return;
    }
}

std::string render_value(const ValueNode& v) {
    std::string out;
    render_value_to(out, v);
    return out;
}

void render_entry_to(std::string& out, const Entry& e) {
    out += e.prefix;
    out += e.indent;
    switch (e.kind) {
        case EntryKind::Table:
            out.push_back('[');
            render_key_to(out, e.key);
            out.push_back(']');
            break;
        case EntryKind::ArrayTable:
            out += "[[";
            render_key_to(out, e.key);
            out += "]]";
            break;
        case EntryKind::KeyValue:
            render_key_to(out, e.key);
            out.push_back('=');
            out += e.after_eq;
            render_value_to(out, e.value);
            break;
    }
    out += e.suffix;
    out += e.newline;
}

KeyPart make_key_part(std::string_view name) {
    KeyPart p;
    p.name.assign(name);
    p.raw = quote_key(name);
    return p;
}

}  // namespace detail

std::string quote_key(std::string_view key) {
    bool bare = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) { return detail::is_bare(c); });
    return bare ? std::string(key) : quote_string(key);
}

// Not shared with the JSON writer's escaper on purpose: TOML also escapes U+007F and
// writes upper-case hex, JSON escapes only '"', '\\' and controls below U+0020.
std::string quote_string(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    static constexpr char hex[] = "0123456789ABCDEF";
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += "\\u00";
                    out.push_back(hex[c >> 4]);
                    out.push_back(hex[c & 0xF]);
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
    return out;
}

}  // namespace toml_edit
