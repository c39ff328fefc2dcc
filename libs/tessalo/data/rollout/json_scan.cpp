#include "tessalo/data/rollout/json_scan.hpp"

#include "tessalo/core/json/string_lexer.hpp"

namespace rollout {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string RawString::text() const {
    if (kind != JsonKind::string) return {};
    if (!escaped) return std::string(raw);
    std::string out;
    json::decode_string(raw, out);
    return out;
}

bool RawString::equals(std::string_view literal) const {
    if (kind != JsonKind::string) return false;
    if (!escaped) return raw == literal;
    return text() == literal;
}

const char* string_fault_text(json::StringFault fault) {
    switch (fault) {
        case json::StringFault::unterminated:
        case json::StringFault::cut_escape: return "EOF while parsing a string";
        case json::StringFault::control: return "control character (\\u0000-\\u001F) found while parsing a string";
        case json::StringFault::bad_escape: return "invalid escape";
        case json::StringFault::lone_trailing: return "lone trailing surrogate in hex escape";
        case json::StringFault::lead_unfollowed:
        case json::StringFault::cut_pair:
        case json::StringFault::lead_unpaired: return "lone leading surrogate in hex escape";
        case json::StringFault::bad_utf8: return "invalid UTF-8";
    }
    return "invalid escape";
}

bool JsonScanner::fail(const char* what) { return fail_at(what, static_cast<std::size_t>(m_p - m_begin)); }

bool JsonScanner::fail_at(const char* what, std::size_t offset) {
    if (m_error.empty()) {
        m_error = what;
        m_error_at = offset + 1;
    }
    return false;
}

std::string JsonScanner::error() const {
    if (m_error.empty()) return {};
    return m_error + " at column " + std::to_string(m_error_at);
}

void JsonScanner::skip_ws() {
    while (m_p < m_end && json::is_json_space(*m_p)) ++m_p;
}

JsonKind JsonScanner::peek() {
    skip_ws();
    if (m_p >= m_end) return JsonKind::absent;
    switch (*m_p) {
        case '{': return JsonKind::object;
        case '[': return JsonKind::array;
        case '"': return JsonKind::string;
        case 't':
        case 'f': return JsonKind::boolean;
        case 'n': return JsonKind::null;
        default: return (*m_p == '-' || is_digit(*m_p)) ? JsonKind::number : JsonKind::absent;
    }
}

bool JsonScanner::scan_string(RawString& out) {
    ++m_p;  // the opening quote
    const char* start = m_p;
    json::StringLexer lexer;
    const auto step = lexer.feed<false>(m_p, m_end, m_begin, 0, json::DiscardText{});
    if (step == json::StringLexer::Step::closed) {
        out.kind = JsonKind::string;
        out.raw = std::string_view(start, static_cast<std::size_t>(m_p - 1 - start));
        out.escaped = lexer.escaped();
        return true;
    }
    const json::StringError fault =
        step == json::StringLexer::Step::failed ? lexer.error() : lexer.finish(static_cast<std::uint64_t>(m_end - m_begin));
    return fail_at(string_fault_text(fault.fault), static_cast<std::size_t>(fault.at));
}

bool JsonScanner::scan_number() {
    if (*m_p == '-') ++m_p;
    if (m_p >= m_end) return fail("invalid number");
    if (*m_p == '0') {
        ++m_p;
    } else if (is_digit(*m_p)) {
        while (m_p < m_end && is_digit(*m_p)) ++m_p;
    } else {
        return fail("invalid number");
    }
    if (m_p < m_end && *m_p == '.') {
        ++m_p;
        if (m_p >= m_end || !is_digit(*m_p)) return fail("invalid number");
        while (m_p < m_end && is_digit(*m_p)) ++m_p;
    }
    if (m_p < m_end && (*m_p == 'e' || *m_p == 'E')) {
        ++m_p;
        if (m_p < m_end && (*m_p == '+' || *m_p == '-')) ++m_p;
        if (m_p >= m_end || !is_digit(*m_p)) return fail("invalid number");
        while (m_p < m_end && is_digit(*m_p)) ++m_p;
    }
    return true;
}

bool JsonScanner::scan_literal(std::string_view word) {
    if (static_cast<std::size_t>(m_end - m_p) < word.size() || std::string_view(m_p, word.size()) != word) {
        return fail("expected value");
    }
    m_p += word.size();
    return true;
}

bool JsonScanner::enter() {
    if (++m_depth > MAX_DEPTH) return fail("recursion limit exceeded");
    return true;
}

bool JsonScanner::skip_value() {
    switch (peek()) {
        case JsonKind::object: return object([this](std::string_view) { return skip_value(); });
        case JsonKind::array: return array([this] { return skip_value(); });
        case JsonKind::string: {
            RawString ignored;
            return scan_string(ignored);
        }
        case JsonKind::number: return scan_number();
        case JsonKind::boolean: return scan_literal(*m_p == 't' ? "true" : "false");
        case JsonKind::null: return scan_literal("null");
        case JsonKind::absent: break;
    }
    if (m_p >= m_end) return fail("EOF while parsing a value");
    return fail("expected value");
}

bool JsonScanner::take(RawString& out) {
    const JsonKind kind = peek();
    if (kind == JsonKind::string) return scan_string(out);
    out = RawString{kind, {}, false};
    return skip_value();
}

bool JsonScanner::begin_object() {
    skip_ws();
    if (m_p >= m_end || *m_p != '{') return fail("expected `{`");
    if (!enter()) return false;
    ++m_p;
    return true;
}

bool JsonScanner::next_member(bool first, std::string& key, bool& done) {
    skip_ws();
    if (m_p >= m_end) return fail("EOF while parsing an object");
    if (*m_p == '}') {
        ++m_p;
        done = true;
        return true;
    }
    if (!first) {
        if (*m_p != ',') return fail("expected `,` or `}`");
        ++m_p;
        skip_ws();
        if (m_p >= m_end) return fail("EOF while parsing an object");
    }
    if (*m_p != '"') return fail("key must be a string");
    RawString raw;
    if (!scan_string(raw)) return false;
    key.clear();
    if (raw.escaped) {
        json::decode_string(raw.raw, key);
    } else {
        key.assign(raw.raw);
    }
    skip_ws();
    if (m_p >= m_end) return fail("EOF while parsing an object");
    if (*m_p != ':') return fail("expected `:`");
    ++m_p;
    return true;
}

bool JsonScanner::begin_array() {
    skip_ws();
    if (m_p >= m_end || *m_p != '[') return fail("expected `[`");
    if (!enter()) return false;
    ++m_p;
    return true;
}

bool JsonScanner::next_element(bool first, bool& done) {
    skip_ws();
    if (m_p >= m_end) return fail("EOF while parsing a list");
    if (*m_p == ']') {
        ++m_p;
        done = true;
        return true;
    }
    if (!first) {
        if (*m_p != ',') return fail("expected `,` or `]`");
        ++m_p;
    }
    return true;
}

bool JsonScanner::finish() {
    skip_ws();
    if (m_p != m_end) return fail("trailing characters");
    return true;
}

}  // namespace rollout
