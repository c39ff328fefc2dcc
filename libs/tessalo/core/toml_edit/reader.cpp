// Reading TOML text: the tokens (whitespace, comments, keys, strings, scalars) and the
// values built from them with their raw text kept, or only stepped over.

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "tessalo/base/cat.hpp"
#include "tessalo/core/json/decimal.hpp"
#include "tessalo/core/utf8/utf8.hpp"
#include "tessalo/core/toml_edit/detail.hpp"

namespace toml_edit::detail {

namespace {

bool is_ws(char c) { return c == ' ' || c == '\t'; }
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
    const auto at = tessalo::TextPosition::of(m_text, std::min(m_pos, m_text.size()));
    return Error(tessalo::cat(what, " (line ", static_cast<long long>(at.line), ", column ",
                              static_cast<long long>(at.column), ")"))
        .at(at);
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
    if (at_end()) return tessalo::fail(error("unterminated string"));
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
                step_over_escape();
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
            if (!literal && peek() == '\\') step_over_escape();
            else ++m_pos;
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
        if (!literal && c == '\\') step_over_escape();
        else ++m_pos;
    }
}

void Reader::step_over_escape() {
    // A backslash that ends the text escapes nothing: the position stays at the end, where
    // the caller reports the unterminated string.
    m_pos = std::min(m_pos + 2, m_text.size());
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

}  // namespace toml_edit::detail
