// Values of the TOML editor: reading with their raw text, writing new ones, comparing.

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/cat.hpp"
#include "json/decimal.hpp"
#include "utf8/utf8.hpp"
#include "toml_edit/detail.hpp"

namespace toml_edit {
namespace detail {

namespace {

bool is_ws(char c) { return c == ' ' || c == '\t'; }
constexpr auto k_bare = [] {
    std::array<bool, 256> t{};
    for (unsigned char c = 0; c < 128; ++c)
        t[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    return t;
}();
bool is_bare(char c) { return k_bare[static_cast<unsigned char>(c)]; }
/// Where a quoted key's scan stops: its closing quote, a newline, and in a basic string a
/// backslash.
constexpr std::array<bool, 256> key_stop(std::string_view stops) {
    std::array<bool, 256> t{};
    for (char c : stops) t[static_cast<unsigned char>(c)] = true;
    return t;
}
constexpr auto k_basic_key_stop = key_stop("\"\n\\");
constexpr auto k_literal_key_stop = key_stop("'\n");
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
std::string without_underscores(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s)
        if (c != '_') out.push_back(c);
    return out;
}

}  // namespace

std::string normalise_datetime(std::string_view raw) {
    std::string s(raw);
    if (s.size() > 10 && (s[10] == 't' || s[10] == ' ')) s[10] = 'T';
    for (auto& c : s)
        if (c == 'z') c = 'Z';
    auto dot = s.find('.');
    if (dot != std::string::npos) {
        auto end = dot + 1;
        while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
        auto last = end;
        while (last > dot + 1 && s[last - 1] == '0') --last;
        if (last == dot + 1) s.erase(dot, end - dot);
        else s.erase(last, end - last);
    }
    return s;
}

Error Reader::error(std::string_view what) const {
    std::size_t line = 1, col = 1;
    for (std::size_t i = 0; i < m_pos && i < m_text.size(); ++i) {
        if (m_text[i] == '\n') {
            ++line;
            col = 1;
        } else {
            ++col;
        }
    }
    return Error(tessalo::cat(what, " (line ", static_cast<long long>(line), ", column ", static_cast<long long>(col),
                              ")"));
}

void Reader::skip_ws() {
    while (m_pos < m_text.size() && is_ws(m_text[m_pos])) ++m_pos;
}

void Reader::skip_comment() {
    if (peek() != '#') return;
    // Up to the line ending: the first "\n", or the "\r" right in front of it.
    auto nl = m_text.find('\n', m_pos);
    if (nl == std::string_view::npos) nl = m_text.size();
    else if (m_text[nl - 1] == '\r') --nl;
    m_pos = nl;
}

bool Reader::skip_newline() {
    if (peek() == '\n') {
        ++m_pos;
        return true;
    }
    if (peek() == '\r' && peek(1) == '\n') {
        m_pos += 2;
        return true;
    }
    return false;
}

std::string Reader::read_ws() {
    auto start = m_pos;
    skip_ws();
    return std::string(m_text.substr(start, m_pos - start));
}

std::string Reader::read_comment() {
    auto start = m_pos;
    skip_comment();
    return std::string(m_text.substr(start, m_pos - start));
}

std::string Reader::read_newline() {
    if (peek() == '\n') {
        ++m_pos;
        return "\n";
    }
    if (peek() == '\r' && peek(1) == '\n') {
        m_pos += 2;
        return "\r\n";
    }
    return {};
}

std::string Reader::read_trivia() {
    auto start = m_pos;
    for (;;) {
        auto before = m_pos;
        skip_ws();
        skip_comment();
        skip_newline();
        if (m_pos == before) break;
    }
    return std::string(m_text.substr(start, m_pos - start));
}

Result<void> Reader::read_escape(std::string& decoded) {
    ++m_pos;
    char e = peek();
    ++m_pos;
    switch (e) {
        case 'b': decoded.push_back('\b'); break;
        case 't': decoded.push_back('\t'); break;
        case 'n': decoded.push_back('\n'); break;
        case 'f': decoded.push_back('\f'); break;
        case 'r': decoded.push_back('\r'); break;
        case '"': decoded.push_back('"'); break;
        case '\\': decoded.push_back('\\'); break;
        case 'u':
        case 'U': {
            std::size_t n = e == 'u' ? 4 : 8;
            std::uint32_t cp = 0;
            for (std::size_t i = 0; i < n; ++i) {
                int h = hex_digit(peek());
                if (h < 0) return tessalo::fail(error("bad unicode escape"));
                cp = cp * 16 + static_cast<std::uint32_t>(h);
                ++m_pos;
            }
            utf8::append(decoded, static_cast<char32_t>(cp));
            break;
        }
        default: return tessalo::fail(error("bad escape"));
    }
    return {};
}

Result<void> Reader::read_string_token(std::string& raw, std::string& decoded, bool allow_multiline) {
    auto start = m_pos;
    char q = peek();
    bool literal = q == '\'';
    bool multi = allow_multiline && peek(1) == q && peek(2) == q;
    decoded.clear();
    if (multi) {
        m_pos += 3;
        // A newline right after the opening delimiter is not part of the string.
        if (peek() == '\n') ++m_pos;
        else if (peek() == '\r' && peek(1) == '\n') m_pos += 2;
        for (;;) {
            if (at_end()) return tessalo::fail(error("unterminated multi-line string"));
            char c = peek();
            if (c == q && peek(1) == q && peek(2) == q) {
                std::size_t n = 3;
                while (n < 5 && peek(n) == q) ++n;
                decoded.append(n - 3, q);
                m_pos += n;
                break;
            }
            if (c == '\r' && peek(1) == '\n') {
                decoded.push_back('\n');
                m_pos += 2;
                continue;
            }
            if (!literal && c == '\\') {
                // Line-ending backslash: drop it and all whitespace and newlines after it.
                std::size_t k = m_pos + 1;
                while (k < m_text.size() && is_ws(m_text[k])) ++k;
                if (k < m_text.size() && (m_text[k] == '\n' || (m_text[k] == '\r' && k + 1 < m_text.size() &&
                                                                 m_text[k + 1] == '\n'))) {
                    m_pos = k;
                    while (!at_end() && (is_ws(peek()) || peek() == '\n' || peek() == '\r')) ++m_pos;
                    continue;
                }
            }
            if (!literal && c == '\\') {
                TESSALO_TRY(read_escape(decoded));
                continue;
            }
            decoded.push_back(c);
            ++m_pos;
        }
    } else {
        ++m_pos;
        for (;;) {
            if (at_end() || peek() == '\n') return tessalo::fail(error("unterminated string"));
            char c = peek();
            if (c == q) {
                ++m_pos;
                break;
            }
            if (!literal && c == '\\') {
                TESSALO_TRY(read_escape(decoded));
                continue;
            }
            decoded.push_back(c);
            ++m_pos;
        }
    }
    raw.assign(m_text.substr(start, m_pos - start));
    return {};
}

Result<std::vector<KeyPart>> Reader::read_key() {
    std::vector<KeyPart> parts;
    for (;;) {
        KeyPart part;
        part.lead = read_ws();
        char c = peek();
        if (c == '"' || c == '\'') {
            TESSALO_TRY(read_string_token(part.raw, part.name, false));
        } else {
            auto start = m_pos;
            while (!at_end() && is_bare(peek())) ++m_pos;
            if (m_pos == start) return tessalo::fail(error("expected a key"));
            part.raw.assign(m_text.substr(start, m_pos - start));
            part.name = part.raw;
        }
        part.trail = read_ws();
        parts.push_back(std::move(part));
        if (peek() != '.') break;
        ++m_pos;
    }
    return parts;
}

Result<void> Reader::scan_key(std::vector<std::string_view>* names, bool& escaped) {
    for (;;) {
        skip_ws();
        char q = peek();
        std::string_view name;
        if (q == '"' || q == '\'') {
            // Single-line strings only, as `read_key` takes them.
            const auto& stop = q == '"' ? k_basic_key_stop : k_literal_key_stop;
            auto start = ++m_pos;
            for (;;) {
                while (m_pos < m_text.size() && !stop[static_cast<unsigned char>(m_text[m_pos])]) ++m_pos;
                if (at_end() || m_text[m_pos] == '\n') return tessalo::fail(error("unterminated string"));
                if (m_text[m_pos] == q) break;
                escaped = true;  // a backslash in a basic string
                m_pos += 2;
            }
            name = m_text.substr(start, m_pos - start);
            ++m_pos;
        } else {
            auto start = m_pos;
            while (!at_end() && is_bare(m_text[m_pos])) ++m_pos;
            if (m_pos == start) return tessalo::fail(error("expected a key"));
            name = m_text.substr(start, m_pos - start);
        }
        if (names) names->push_back(name);
        skip_ws();
        if (peek() != '.') return {};
        ++m_pos;
    }
}

Result<ValueNode> Reader::read_array() {
    ValueNode v;
    v.kind = ValueKind::Array;
    ++m_pos;  // '['
    std::string t = read_trivia();
    if (peek() == ']') {
        ++m_pos;
        v.tail = std::move(t);
        return v;
    }
    for (;;) {
        ArrayItem item;
        item.pre = std::move(t);
        item.value = TESSALO_TRY(read_value());
        item.post = read_trivia();
        v.items.push_back(std::move(item));
        if (peek() == ',') {
            ++m_pos;
            t = read_trivia();
            if (peek() == ']') {
                ++m_pos;
                v.trailing_comma = true;
                v.tail = std::move(t);
                return v;
            }
            continue;
        }
        if (peek() == ']') {
            ++m_pos;
            return v;
        }
        return tessalo::fail(error("expected ',' or ']' in array"));
    }
}

Result<ValueNode> Reader::read_inline_table() {
    ValueNode v;
    v.kind = ValueKind::InlineTable;
    ++m_pos;  // '{'
    auto save = m_pos;
    std::string w = read_ws();
    if (peek() == '}') {
        ++m_pos;
        v.tail = std::move(w);
        return v;
    }
    m_pos = save;
    for (;;) {
        InlineEntry e;
        e.key = TESSALO_TRY(read_key());
        if (peek() != '=') return tessalo::fail(error("expected '=' in inline table"));
        ++m_pos;
        e.after_eq = read_ws();
        e.value = TESSALO_TRY(read_value());
        e.post = read_ws();
        v.entries.push_back(std::move(e));
        if (peek() == ',') {
            ++m_pos;
            continue;
        }
        if (peek() == '}') {
            ++m_pos;
            return v;
        }
        return tessalo::fail(error("expected ',' or '}' in inline table"));
    }
}

std::string_view Reader::scan_scalar() {
    auto start = m_pos;
    auto token_char = [](char c) { return is_bare(c) || c == '+' || c == '.' || c == ':'; };
    while (!at_end() && token_char(peek())) ++m_pos;
    // A date and a time may be separated by one space.
    std::string_view tok = m_text.substr(start, m_pos - start);
    if (tok.size() == 10 && tok[4] == '-' && tok[7] == '-' && peek() == ' ' && peek(1) >= '0' && peek(1) <= '9' &&
        peek(2) >= '0' && peek(2) <= '9' && peek(3) == ':') {
        ++m_pos;
        while (!at_end() && token_char(peek())) ++m_pos;
        tok = m_text.substr(start, m_pos - start);
    }
    return tok;
}

Result<ValueNode> Reader::read_scalar() {
    std::string_view tok = scan_scalar();
    if (tok.empty()) return tessalo::fail(error("expected a value"));
    ValueNode v;
    v.raw.assign(tok);
    if (tok == "true" || tok == "false") {
        v.kind = ValueKind::Boolean;
        v.boolean = tok == "true";
        return v;
    }
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (tok.size() >= 10 && digit(tok[0]) && tok[4] == '-' && tok[7] == '-') {
        v.str = normalise_datetime(tok);
        if (tok.size() == 10) v.kind = ValueKind::LocalDate;
        else if (tok.back() == 'Z' || tok.back() == 'z' || tok.find_first_of("+-", 19) != std::string_view::npos)
            v.kind = ValueKind::OffsetDateTime;
        else v.kind = ValueKind::LocalDateTime;
        return v;
    }
    if (tok.size() >= 8 && digit(tok[0]) && tok[2] == ':') {
        v.kind = ValueKind::LocalTime;
        v.str = normalise_datetime(tok);
        return v;
    }
    std::string s = without_underscores(tok);
    bool negative = false;
    std::string_view body = s;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    if (body == "inf" || body == "nan") {
        v.kind = ValueKind::Float;
        v.number = body == "inf" ? std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
        if (negative) v.number = -v.number;
        return v;
    }
    int base = 10;
    if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'o' || body[1] == 'b')) {
        base = body[1] == 'x' ? 16 : body[1] == 'o' ? 8 : 2;
        body.remove_prefix(2);
    }
    bool is_float = base == 10 && body.find_first_of(".eE") != std::string_view::npos;
    if (is_float) {
        // Too small for a double reads as a zero of its sign (as toml++ reads it); too
        // large is refused.
        double x = 0;
        switch (json::read_decimal(s, x)) {
            case json::DecimalRead::Ok: break;
            case json::DecimalRead::OutOfRange: return tessalo::fail(error("float out of range"));
            case json::DecimalRead::Malformed: return tessalo::fail(error("bad float"));
        }
        v.kind = ValueKind::Float;
        v.number = x;
        return v;
    }
    std::uint64_t u = 0;
    auto [p, ec] = std::from_chars(body.data(), body.data() + body.size(), u, base);
    if (ec != std::errc() || p != body.data() + body.size()) return tessalo::fail(error("bad integer"));
    constexpr std::uint64_t max_pos = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        if (u > max_pos + 1) return tessalo::fail(error("integer out of range"));
        v.integer = u == max_pos + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(u);
    } else {
        if (u > max_pos) return tessalo::fail(error("integer out of range"));
        v.integer = static_cast<std::int64_t>(u);
    }
    v.kind = ValueKind::Integer;
    return v;
}

Result<ValueNode> Reader::read_value() {
    char c = peek();
    if (c == '"' || c == '\'') {
        ValueNode v;
        v.kind = ValueKind::String;
        TESSALO_TRY(read_string_token(v.raw, v.str, true));
        return v;
    }
    if (c == '[') return read_array();
    if (c == '{') return read_inline_table();
    return read_scalar();
}

void Reader::skip_string() {
    char q = peek();
    bool literal = q == '\'';
    if (peek(1) == q && peek(2) == q) {
        m_pos += 3;
        while (!at_end()) {
            if (peek() == q && peek(1) == q && peek(2) == q) {
                m_pos += 3;
                while (peek() == q) ++m_pos;  // up to two quotes belong to the string
                return;
            }
            m_pos += !literal && peek() == '\\' ? 2 : 1;
        }
        return;
    }
    ++m_pos;
    while (!at_end() && peek() != '\n') {
        char c = peek();
        if (c == q) {
            ++m_pos;
            return;
        }
        m_pos += !literal && c == '\\' ? 2 : 1;
    }
}

Result<void> Reader::skip_value() {
    char c = peek();
    if (c == '"' || c == '\'') {
        skip_string();
        return {};
    }
    if (c != '[' && c != '{') {
        if (scan_scalar().empty()) return tessalo::fail(error("expected a value"));
        return {};
    }
    // Arrays and inline tables: only brackets, strings and comments decide where they end.
    std::size_t depth = 0;
    while (!at_end()) {
        c = peek();
        if (c == '"' || c == '\'') {
            skip_string();
        } else if (c == '#') {
            skip_comment();
        } else if (c == '[' || c == '{') {
            ++depth;
            ++m_pos;
        } else if (c == ']' || c == '}') {
            ++m_pos;
            if (--depth == 0) return {};
        } else {
            ++m_pos;
        }
    }
    return tessalo::fail(error("unterminated array or inline table"));
}

// ---- writing ----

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


bool key_starts_with(const std::vector<KeyPart>& key, const std::vector<std::string>& prefix) {
    if (key.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (key[i].name != prefix[i]) return false;
    return true;
}

namespace {
/// Removes element `i` of a comma-separated list whose elements carry `pre`/`post` trivia,
/// keeping the look of the rest: the first element's leading trivia and the last one's
/// trailing trivia stay where they were.
template <class T, class Pre, class Post>
void remove_listed(std::vector<T>& list, std::size_t i, Pre pre, Post post) {
    if (list.size() > 1) {
        if (i == 0) pre(list[1]) = pre(list[0]);
        if (i + 1 == list.size()) post(list[i - 1]) = post(list[i]);
    }
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
}
std::string& entry_lead(InlineEntry& e) { return e.key.front().lead; }
}  // namespace

bool array_remove(ValueNode& array, std::size_t index) {
    if (array.kind != ValueKind::Array || index >= array.items.size()) return false;
    bool last_alone = array.items.size() == 1;
    std::string keep = last_alone ? array.items[0].pre + array.items[0].post : std::string();
    remove_listed(
        array.items, index, [](ArrayItem& a) -> std::string& { return a.pre; },
        [](ArrayItem& a) -> std::string& { return a.post; });
    if (last_alone) {
        // "[ 1 ]" -> "[]": whitespace-only trivia goes; comments are kept inside.
        if (keep.find('#') == std::string::npos) keep.clear();
        array.tail = keep + array.tail;
        array.trailing_comma = false;
    }
    return true;
}

bool inline_remove(ValueNode& table, const std::vector<std::string>& prefix, std::string_view key) {
    if (table.kind != ValueKind::InlineTable) return false;
    auto full = prefix;
    full.emplace_back(key);
    bool removed = false;
    for (std::size_t i = table.entries.size(); i-- > 0;) {
        if (!key_starts_with(table.entries[i].key, full)) continue;
        remove_listed(
            table.entries, i, [](InlineEntry& e) -> std::string& { return entry_lead(e); },
            [](InlineEntry& e) -> std::string& { return e.post; });
        removed = true;
    }
    if (removed && table.entries.empty()) table.tail.clear();
    return removed;
}

bool inline_set(ValueNode& table, const std::vector<std::string>& prefix, std::string_view key, const ValueNode& v) {
    if (table.kind != ValueKind::InlineTable) return false;
    auto full = prefix;
    full.emplace_back(key);
    for (auto& e : table.entries) {
        if (e.key.size() == full.size() && key_starts_with(e.key, full)) {
            e.value = v;
            return true;
        }
    }
    // A dotted sub-table under this key (`{ key.x = 1 }`) is replaced by the value.
    inline_remove(table, prefix, key);
    InlineEntry e;
    for (const auto& name : full) e.key.push_back(make_key_part(name));
    e.key.front().lead = " ";
    e.key.back().trail = " ";
    e.after_eq = " ";
    e.value = v;
    if (table.entries.empty()) {
        e.post = " ";
        table.tail.clear();
    } else {
        e.post = std::move(table.entries.back().post);
        table.entries.back().post.clear();
    }
    table.entries.push_back(std::move(e));
    return true;
}

bool inline_rename(ValueNode& table, const std::vector<std::string>& prefix, std::string_view from,
                   std::string_view to) {
    if (table.kind != ValueKind::InlineTable) return false;
    auto full = prefix;
    full.emplace_back(from);
    bool any = false;
    for (auto& e : table.entries) {
        if (!key_starts_with(e.key, full)) continue;
        auto& part = e.key[prefix.size()];
        part.name.assign(to);
        part.raw = quote_key(to);
        any = true;
    }
    return any;
}

ValueNode inline_subtable(const ValueNode& table, const std::vector<std::string>& prefix) {
    ValueNode out;
    out.kind = ValueKind::InlineTable;
    for (const auto& e : table.entries) {
        if (e.key.size() <= prefix.size() || !key_starts_with(e.key, prefix)) continue;
        InlineEntry copy = e;
        copy.key.erase(copy.key.begin(), copy.key.begin() + static_cast<std::ptrdiff_t>(prefix.size()));
        copy.key.front().lead = " ";
        copy.post.clear();
        out.entries.push_back(std::move(copy));
    }
    if (!out.entries.empty()) out.entries.back().post = " ";
    return out;
}

namespace {
void flatten(const ValueNode& t, std::vector<std::string>& path,
             std::vector<std::pair<std::vector<std::string>, const ValueNode*>>& out) {
    if (t.entries.empty() && !path.empty()) {
        out.emplace_back(path, &t);
        return;
    }
    for (const auto& e : t.entries) {
        auto depth = path.size();
        for (const auto& k : e.key) path.push_back(k.name);
        if (e.value.kind == ValueKind::InlineTable) flatten(e.value, path, out);
        else out.emplace_back(path, &e.value);
        path.resize(depth);
    }
}
}  // namespace

bool values_equal(const ValueNode& a, const ValueNode& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
        case ValueKind::String: return a.str == b.str;
        case ValueKind::Integer: return a.integer == b.integer;
        case ValueKind::Float:
            if (std::isnan(a.number) || std::isnan(b.number)) return std::isnan(a.number) && std::isnan(b.number);
            return a.number == b.number;
        case ValueKind::Boolean: return a.boolean == b.boolean;
        case ValueKind::OffsetDateTime:
        case ValueKind::LocalDateTime:
        case ValueKind::LocalDate:
        case ValueKind::LocalTime: return a.str == b.str;
        case ValueKind::Array:
            if (a.items.size() != b.items.size()) return false;
            for (std::size_t i = 0; i < a.items.size(); ++i)
                if (!values_equal(a.items[i].value, b.items[i].value)) return false;
            return true;
        case ValueKind::InlineTable: {
            std::vector<std::pair<std::vector<std::string>, const ValueNode*>> fa, fb;
            std::vector<std::string> path;
            flatten(a, path, fa);
            flatten(b, path, fb);
            if (fa.size() != fb.size()) return false;
            auto by_path = [](const auto& x, const auto& y) { return x.first < y.first; };
            std::sort(fa.begin(), fa.end(), by_path);
            std::sort(fb.begin(), fb.end(), by_path);
            for (std::size_t i = 0; i < fa.size(); ++i)
                if (fa[i].first != fb[i].first || !values_equal(*fa[i].second, *fb[i].second)) return false;
            return true;
        }
    }
    return false;
}

}  // namespace detail

// ---- quoting ----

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

// ---- Value ----

Value Value::string(std::string_view text) {
    detail::ValueNode n;
    n.kind = ValueKind::String;
    n.str.assign(text);
    n.raw = quote_string(text);
    return Value(std::move(n));
}

Value Value::integer(std::int64_t x) {
    detail::ValueNode n;
    n.kind = ValueKind::Integer;
    n.integer = x;
    n.raw = std::to_string(x);
    return Value(std::move(n));
}

Value Value::floating(double x) {
    detail::ValueNode n;
    n.kind = ValueKind::Float;
    n.number = x;
    if (std::isnan(x)) {
        n.raw = "nan";
    } else if (std::isinf(x)) {
        n.raw = x < 0 ? "-inf" : "inf";
    } else {
        char buf[64];
        auto [p, ec] = std::to_chars(buf, buf + sizeof buf, x);
        n.raw.assign(buf, ec == std::errc() ? p : buf);
        if (n.raw.find_first_of(".e") == std::string::npos) n.raw += ".0";
    }
    return Value(std::move(n));
}

Value Value::boolean(bool flag) {
    detail::ValueNode n;
    n.kind = ValueKind::Boolean;
    n.boolean = flag;
    n.raw = flag ? "true" : "false";
    return Value(std::move(n));
}

Value Value::array() {
    detail::ValueNode n;
    n.kind = ValueKind::Array;
    return Value(std::move(n));
}

Value Value::inline_table() {
    detail::ValueNode n;
    n.kind = ValueKind::InlineTable;
    return Value(std::move(n));
}

Result<Value> Value::parse(std::string_view text) {
    TESSALO_TRY(detail::check_depth(text, true));
    detail::Reader reader(text);
    auto node = TESSALO_TRY(reader.read_value());
    if (!reader.at_end()) return tessalo::fail("trailing text after TOML value");
    // The reader is lenient; the text must also pass the strict validator.
    TESSALO_TRY(validate(tessalo::cat("v = ", text)));
    return Value(std::move(node));
}

bool Value::is_datetime() const {
    auto k = kind();
    return k == ValueKind::OffsetDateTime || k == ValueKind::LocalDateTime || k == ValueKind::LocalDate ||
           k == ValueKind::LocalTime;
}

std::optional<std::string> Value::as_string() const {
    if (!is_string()) return std::nullopt;
    return m_node.str;
}
std::optional<std::int64_t> Value::as_integer() const {
    if (!is_integer()) return std::nullopt;
    return m_node.integer;
}
std::optional<double> Value::as_float() const {
    if (!is_float()) return std::nullopt;
    return m_node.number;
}
std::optional<bool> Value::as_bool() const {
    if (!is_bool()) return std::nullopt;
    return m_node.boolean;
}

std::size_t Value::size() const {
    if (is_array()) return m_node.items.size();
    if (is_inline_table()) return keys().size();
    return 0;
}

std::optional<Value> Value::at(std::size_t index) const {
    if (!is_array() || index >= m_node.items.size()) return std::nullopt;
    return Value(m_node.items[index].value);
}

Value& Value::push(const Value& element) {
    if (!is_array()) return *this;
    detail::ArrayItem item;
    item.value = element.m_node;
    if (!m_node.items.empty()) {
        // Follow the layout of the last element: one element per line stays so.
        const auto& last = m_node.items.back();
        auto nl = last.pre.rfind('\n');
        item.pre = nl != std::string::npos ? last.pre.substr(nl) : std::string(" ");
        item.post = std::move(m_node.items.back().post);
        m_node.items.back().post.clear();
    }
    m_node.items.push_back(std::move(item));
    return *this;
}

bool Value::remove_at(std::size_t index) { return detail::array_remove(m_node, index); }

std::vector<std::string> Value::keys() const {
    std::vector<std::string> out;
    if (!is_inline_table()) return out;
    for (const auto& e : m_node.entries) {
        const auto& name = e.key.front().name;
        if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
    }
    return out;
}

std::optional<Value> Value::get(std::string_view key) const {
    if (!is_inline_table()) return std::nullopt;
    for (const auto& e : m_node.entries)
        if (e.key.size() == 1 && e.key.front().name == key) return Value(e.value);
    std::vector<std::string> prefix{std::string(key)};
    for (const auto& e : m_node.entries)
        if (e.key.size() > 1 && e.key.front().name == key) return Value(detail::inline_subtable(m_node, prefix));
    return std::nullopt;
}

Value& Value::set(std::string_view key, const Value& value) {
    detail::inline_set(m_node, {}, key, value.m_node);
    return *this;
}

bool Value::remove(std::string_view key) { return detail::inline_remove(m_node, {}, key); }

std::string Value::to_toml() const { return detail::render_value(m_node); }

bool semantically_equal(const Value& a, const Value& b) { return detail::values_equal(a.m_node, b.m_node); }

}  // namespace toml_edit
