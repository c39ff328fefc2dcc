#include "tessalo/core/json/json.hpp"

#include <unordered_map>

#include <charconv>
#include <cmath>
#include <cstring>
#include "tessalo/base/cat.hpp"
#include "tessalo/core/json/decimal.hpp"
#include "tessalo/core/json/string_lexer.hpp"

namespace json {
namespace {

constexpr int k_max_depth = 128;
/// Objects with this many members look their keys up in a hash map.
constexpr std::size_t k_hashed_members = 16;

class Parser {
public:
    explicit Parser(std::string_view text, bool mark_repeated = false)
        : m_text(text), m_mark_repeated(mark_repeated) {}

    Result<Value> run(bool allow_bom) {
        if (m_text.starts_with("\xEF\xBB\xBF")) {
            if (!allow_bom) return error("expected value (byte-order mark)");
            m_pos = 3;
        }
        skip_ws();
        if (m_pos >= m_text.size()) return error("EOF while parsing a value");
        Value root;
        if (auto r = parse_value(root, 0); !r) return std::unexpected(r.error());
        skip_ws();
        if (m_pos != m_text.size()) return error("trailing characters");
        return root;
    }

private:
    std::string_view m_text;
    bool m_mark_repeated = false;
    std::size_t m_pos = 0;

    [[nodiscard]] std::unexpected<Error> error(std::string_view what) const {
        const auto at = tessalo::TextPosition::of(m_text, m_pos);
        return std::unexpected(Error(tessalo::cat(what, " at line ", at.line, " column ", at.column)).at(at));
    }

    void skip_ws() {
        while (m_pos < m_text.size()) {
            if (is_json_space(m_text[m_pos])) ++m_pos;
            else break;
        }
    }

    bool literal(std::string_view word) {
        if (m_text.substr(m_pos, word.size()) == word) {
            m_pos += word.size();
            return true;
        }
        return false;
    }

    Result<void> parse_value(Value& out, int depth) {
        if (depth > k_max_depth) return error("recursion limit exceeded");
        skip_ws();
        if (m_pos >= m_text.size()) return error("EOF while parsing a value");
        char c = m_text[m_pos];
        switch (c) {
            case '{': return parse_object(out, depth);
            case '[': return parse_array(out, depth);
            case '"': {
                std::string s;
                if (auto r = parse_string(s); !r) return r;
                out = std::move(s);
                return {};
            }
            case 't':
                if (literal("true")) { out = true; return {}; }
                return error("expected value");
            case 'f':
                if (literal("false")) { out = false; return {}; }
                return error("expected value");
            case 'n':
                if (literal("null")) { out = nullptr; return {}; }
                return error("expected value");
            default:
                if (c == '-' || (c >= '0' && c <= '9')) return parse_number(out);
                return error("expected value");
        }
    }

    Result<void> parse_object(Value& out, int depth) {
        ++m_pos;  // '{'
        out = Value::object();
        skip_ws();
        if (m_pos < m_text.size() && m_text[m_pos] == '}') {
            ++m_pos;
            return {};
        }
        auto& members = out.get_ref<Value::object_t&>();
        // The repeat check is ours, so members are appended without the ordered map's own
        // one-by-one key search; past a few members the keys read so far are hashed.
        auto& list = static_cast<Value::object_t::Container&>(members);
        std::unordered_map<std::string, std::size_t> seen;  ///< key -> repeats marked so far
        while (true) {
            skip_ws();
            if (m_pos >= m_text.size()) return error("EOF while parsing an object");
            if (m_text[m_pos] != '"') return error("key must be a string");
            std::string key;
            if (auto r = parse_string(key); !r) return r;
            if (list.size() == k_hashed_members) {
                for (const auto& [k, v] : list) {
                    if (auto original = repeated_key_name(k)) ++seen[std::string(*original)];
                    else seen.try_emplace(k, 0);
                }
            }
            std::optional<std::size_t> repeats;
            if (list.size() >= k_hashed_members) {
                if (auto it = seen.find(key); it != seen.end()) repeats = it->second;
            } else {
                for (const auto& [k, v] : list) {
                    if (k == key) repeats = repeats.value_or(0);
                    else if (repeated_key_name(k) == key) repeats = repeats.value_or(0) + 1;
                }
            }
            if (repeats) {
                if (!m_mark_repeated) return error(tessalo::cat("duplicate field `", key, "`"));
                if (list.size() >= k_hashed_members) ++seen[key];
                key = tessalo::cat('\xFF', key, '\xFF', *repeats + 1);
            } else if (list.size() >= k_hashed_members) {
                seen.emplace(key, 0);
            }
            skip_ws();
            if (m_pos >= m_text.size() || m_text[m_pos] != ':') return error("expected `:`");
            ++m_pos;
            Value member;
            if (auto r = parse_value(member, depth + 1); !r) return r;
            list.emplace_back(std::move(key), std::move(member));
            skip_ws();
            if (m_pos >= m_text.size()) return error("EOF while parsing an object");
            if (m_text[m_pos] == ',') {
                ++m_pos;
                continue;
            }
            if (m_text[m_pos] == '}') {
                ++m_pos;
                return {};
            }
            return error("expected `,` or `}`");
        }
    }

    Result<void> parse_array(Value& out, int depth) {
        ++m_pos;  // '['
        out = Value::array();
        skip_ws();
        if (m_pos < m_text.size() && m_text[m_pos] == ']') {
            ++m_pos;
            return {};
        }
        while (true) {
            Value element;
            if (auto r = parse_value(element, depth + 1); !r) return r;
            out.push_back(std::move(element));
            skip_ws();
            if (m_pos >= m_text.size()) return error("EOF while parsing a list");
            if (m_text[m_pos] == ',') {
                ++m_pos;
                continue;
            }
            if (m_text[m_pos] == ']') {
                ++m_pos;
                return {};
            }
            return error("expected `,` or `]`");
        }
    }

    Result<void> parse_number(Value& out) {
        std::size_t start = m_pos;
        bool negative = false;
        if (m_text[m_pos] == '-') {
            negative = true;
            ++m_pos;
        }
        auto digit = [&] { return m_pos < m_text.size() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9'; };
        if (!digit()) return error("invalid number");
        if (m_text[m_pos] == '0') {
            ++m_pos;
            if (digit()) return error("invalid number");
        } else {
            while (digit()) ++m_pos;
        }
        bool is_float = false;
        if (m_pos < m_text.size() && m_text[m_pos] == '.') {
            is_float = true;
            ++m_pos;
            if (!digit()) return error("invalid number");
            while (digit()) ++m_pos;
        }
        if (m_pos < m_text.size() && (m_text[m_pos] == 'e' || m_text[m_pos] == 'E')) {
            is_float = true;
            ++m_pos;
            if (m_pos < m_text.size() && (m_text[m_pos] == '+' || m_text[m_pos] == '-')) ++m_pos;
            if (!digit()) return error("invalid number");
            while (digit()) ++m_pos;
        }
        std::string_view token = m_text.substr(start, m_pos - start);
        if (!is_float) {
            if (negative) {
                std::int64_t v = 0;
                auto [p, ec] = std::from_chars(token.data(), token.data() + token.size(), v);
                // "-0" reads as the float -0.0 so that integer fields can refuse it.
                if (ec == std::errc{} && p == token.data() + token.size() && v != 0) {
                    out = v;
                    return {};
                }
            } else {
                std::uint64_t v = 0;
                auto [p, ec] = std::from_chars(token.data(), token.data() + token.size(), v);
                if (ec == std::errc{} && p == token.data() + token.size()) {
                    out = v;
                    return {};
                }
            }
        }
        double d = 0;
        if (read_decimal(token, d) != DecimalRead::Ok) return error("number out of range");
        out = d;
        return {};
    }

    Result<void> parse_string(std::string& out) {
        ++m_pos;  // opening quote
        const char* const begin = m_text.data();
        const char* p = begin + m_pos;
        StringLexer lexer;
        const auto step = lexer.feed<false>(p, begin + m_text.size(), begin, 0,
                                            [&out](std::string_view decoded) { out.append(decoded); });
        m_pos = static_cast<std::size_t>(p - begin);
        if (step == StringLexer::Step::closed) return {};
        const StringError fault = step == StringLexer::Step::failed ? lexer.error() : lexer.finish(m_text.size());
        m_pos = static_cast<std::size_t>(fault.reached);
        return error(fault_text(fault.fault));
    }

    /// The reader's wording, as its callers have always shown it (a lone trailing surrogate
    /// is worded as a leading one).
    static std::string_view fault_text(StringFault fault) {
        switch (fault) {
            case StringFault::unterminated:
            case StringFault::cut_escape:
            case StringFault::cut_pair: return "EOF while parsing a string";
            case StringFault::control: return "control character (\\u0000-\\u001F) found while parsing a string";
            case StringFault::bad_escape: return "invalid escape";
            case StringFault::lone_trailing:
            case StringFault::lead_unpaired: return "lone leading surrogate in hex escape";
            case StringFault::lead_unfollowed: return "unexpected end of hex escape";
            case StringFault::bad_utf8: return "invalid unicode code point";
        }
        return "invalid escape";
    }
};

void append_number(std::string& out, const Value& v) {
    if (v.is_number_unsigned()) {
        out += std::to_string(v.get<std::uint64_t>());
    } else if (v.is_number_integer()) {
        out += std::to_string(v.get<std::int64_t>());
    } else {
        double d = v.get<double>();
        if (!std::isfinite(d)) {
            out += "null";
            return;
        }
        char buf[64];
        auto [p, ec] = std::to_chars(buf, buf + sizeof buf, d);
        std::string s(buf, p);
        if (auto e = s.find('e'); e != std::string::npos) {
            if (e + 1 < s.size() && s[e + 1] == '+') s.erase(e + 1, 1);
        } else if (s.find('.') == std::string::npos) {
            s += ".0";
        }
        out += s;
    }
}

void write_value(std::string& out, const Value& v, int indent, int level) {
    auto newline = [&](int lvl) {
        out += '\n';
        out.append(static_cast<std::size_t>(indent * lvl), ' ');
    };
    switch (v.type()) {
        case Value::value_t::null: out += "null"; break;
        case Value::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
        case Value::value_t::string: append_string(out, v.get_ref<const std::string&>()); break;
        case Value::value_t::number_integer:
        case Value::value_t::number_unsigned:
        case Value::value_t::number_float: append_number(out, v); break;
        case Value::value_t::array: {
            if (v.empty()) {
                out += "[]";
                break;
            }
            out += '[';
            bool first = true;
            for (const auto& e : v) {
                if (!first) out += ',';
                first = false;
                if (indent > 0) newline(level + 1);
                write_value(out, e, indent, level + 1);
            }
            if (indent > 0) newline(level);
            out += ']';
            break;
        }
        case Value::value_t::object: {
            if (v.empty()) {
                out += "{}";
                break;
            }
            out += '{';
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first) out += ',';
                first = false;
                if (indent > 0) newline(level + 1);
                append_string(out, it.key());
                out += indent > 0 ? ": " : ":";
                write_value(out, it.value(), indent, level + 1);
            }
            if (indent > 0) newline(level);
            out += '}';
            break;
        }
        default: out += "null"; break;  // binary/discarded never occur in our values
    }
}

}  // namespace

Result<Value> parse_strict(std::string_view text, ReadOptions options) {
    return Parser(text, options.mark_repeated_keys).run(options.allow_bom);
}

std::optional<std::string_view> repeated_key_name(std::string_view member_key) {
    if (member_key.empty() || member_key.front() != '\xFF') return std::nullopt;
    auto rest = member_key.substr(1);
    auto end = rest.find('\xFF');
    if (end == std::string_view::npos) return std::nullopt;
    return rest.substr(0, end);
}

// Not shared with toml_edit::quote_string on purpose: JSON escapes only '"', '\\' and
// controls below U+0020 (lower-case hex), TOML also U+007F (upper-case hex).
void append_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    const std::size_t start = out.size();
    // Written in place into room for the longest result (every byte a six-byte escape), then
    // cut to what was written: a long text full of quotes (a JSON line kept as a string)
    // costs a table look per byte, not an append per escape.
    out.resize_and_overwrite(start + 6 * text.size() + 2, [&](char* buf, std::size_t) {
        char* w = buf + start;
        *w++ = '"';
        const char* p = text.data();
        const char* const end = p + text.size();
        while (p < end) {
            // Eight bytes at a time while none needs an escape: no control byte, quote or backslash.
            while (end - p >= 8) {
                std::uint64_t word;
                std::memcpy(&word, p, 8);
                if (word_has_delimiter(word)) break;
                std::memcpy(w, p, 8);
                p += 8;
                w += 8;
            }
            if (p >= end) break;
            const char c = *p++;
            if (!is_delimiter(c)) {
                *w++ = c;
                continue;
            }
            const auto u = static_cast<unsigned char>(c);
            *w++ = '\\';
            switch (u) {
                case '"': *w++ = '"'; break;
                case '\\': *w++ = '\\'; break;
                case '\b': *w++ = 'b'; break;
                case '\t': *w++ = 't'; break;
                case '\n': *w++ = 'n'; break;
                case '\f': *w++ = 'f'; break;
                case '\r': *w++ = 'r'; break;
                default:
                    *w++ = 'u';
                    *w++ = '0';
                    *w++ = '0';
                    *w++ = hex[u >> 4];
                    *w++ = hex[u & 0xF];
            }
        }
        *w++ = '"';
        return static_cast<std::size_t>(w - buf);
    });
}

std::string found_text(const Value& value) {
    switch (value.type()) {
        case Value::value_t::null:
            return "null";
        case Value::value_t::boolean:
            return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case Value::value_t::number_integer:
        case Value::value_t::number_unsigned:
            return tessalo::cat("integer `", value.dump(), "`");
        case Value::value_t::number_float: {
            std::string text = value.dump();
            if (text.find_first_of(".eE") == std::string::npos) text += ".0";
            return tessalo::cat("floating point `", text, "`");
        }
        case Value::value_t::string: {
            std::string quoted;
            append_string(quoted, value.get_ref<const std::string&>());
            return "string " + quoted;
        }
        case Value::value_t::array:
            return "sequence";
        case Value::value_t::object:
            return "map";
        default:
            return "value";
    }
}

std::string write_compact(const Value& value) {
    std::string out;
    write_value(out, value, 0, 0);
    return out;
}

std::string write_pretty(const Value& value) {
    std::string out;
    write_value(out, value, 2, 0);
    return out;
}

bool swap_remove(Value& object, std::string_view key) {
    if (!object.is_object()) return false;
    auto it = object.find(key);
    if (it == object.end()) return false;
    auto last = std::prev(object.end());
    if (it == last) {
        object.erase(it);
        return true;
    }
    // Rebuild so that the last member stands where the removed one stood.
    Value rebuilt = Value::object();
    std::string last_key = last.key();
    Value last_value = std::move(last.value());
    for (auto i = object.begin(); i != object.end(); ++i) {
        if (i.key() == key) rebuilt.emplace(last_key, std::move(last_value));
        else if (i.key() != last_key) rebuilt.emplace(i.key(), std::move(i.value()));
    }
    object = std::move(rebuilt);
    return true;
}

// ---- Writer ----

void Writer::separator() {
    if (m_after_key) {
        m_after_key = false;
        return;
    }
    if (m_need_comma) m_out += ',';
}

Writer& Writer::begin_object() {
    separator();
    m_out += '{';
    m_need_comma = false;
    return *this;
}
Writer& Writer::end_object() {
    m_out += '}';
    m_need_comma = true;
    return *this;
}
Writer& Writer::begin_array() {
    separator();
    m_out += '[';
    m_need_comma = false;
    return *this;
}
Writer& Writer::end_array() {
    m_out += ']';
    m_need_comma = true;
    return *this;
}
Writer& Writer::key(std::string_view name) {
    separator();
    append_string(m_out, name);
    m_out += ':';
    m_after_key = true;
    return *this;
}
Writer& Writer::string(std::string_view text) {
    separator();
    append_string(m_out, text);
    m_need_comma = true;
    return *this;
}
Writer& Writer::boolean(bool flag) {
    separator();
    m_out += flag ? "true" : "false";
    m_need_comma = true;
    return *this;
}
Writer& Writer::null() {
    separator();
    m_out += "null";
    m_need_comma = true;
    return *this;
}
Writer& Writer::number(std::int64_t n) {
    separator();
    m_out += std::to_string(n);
    m_need_comma = true;
    return *this;
}
Writer& Writer::number_u(std::uint64_t n) {
    separator();
    m_out += std::to_string(n);
    m_need_comma = true;
    return *this;
}
Writer& Writer::number(double n) {
    separator();
    append_number(m_out, Value(n));
    m_need_comma = true;
    return *this;
}
Writer& Writer::value(const Value& v) {
    separator();
    write_value(m_out, v, 0, 0);
    m_need_comma = true;
    return *this;
}
Writer& Writer::members(const Value& object) {
    for (auto it = object.begin(); it != object.end(); ++it) {
        key(it.key());
        value(it.value());
    }
    return *this;
}

std::string string_or(const Value& object, std::string_view key, std::string fallback) {
    if (!object.is_object()) return fallback;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return fallback;
    return it->get<std::string>();
}

}  // namespace json
