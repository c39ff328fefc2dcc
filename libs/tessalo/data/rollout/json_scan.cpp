#include "tessalo/data/rollout/json_scan.hpp"

#include <array>
#include <cstring>

#include "tessalo/data/rollout/json_bytes.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace rollout {

using json_bytes::hex4;
using json_bytes::word_has_special;

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string RawString::text() const {
    if (kind != JsonKind::string) return {};
    if (!escaped) return std::string(raw);
    std::string out;
    decode_string(raw, out);
    return out;
}

bool RawString::equals(std::string_view literal) const {
    if (kind != JsonKind::string) return false;
    if (!escaped) return raw == literal;
    return text() == literal;
}

void decode_string(std::string_view raw, std::string& out) {
    out.reserve(out.size() + raw.size());
    std::size_t i = 0;
    while (i < raw.size()) {
        const std::size_t slash = raw.find('\\', i);
        if (slash == std::string_view::npos) {
            out.append(raw.substr(i));
            return;
        }
        out.append(raw.substr(i, slash - i));
        const char e = raw[slash + 1];
        i = slash + 2;
        if (e != 'u') {
            out += json_bytes::short_escape(e);  // validated before: always one of the short escapes
            continue;
        }
        char32_t cp = static_cast<char32_t>(hex4(raw.data() + i));
        i += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            const auto low = static_cast<char32_t>(hex4(raw.data() + i + 2));
            i += 6;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        utf8::append(out, cp);
    }
}

bool JsonScanner::fail(const char* what) {
    if (m_error.empty()) {
        m_error = what;
        m_error_at = static_cast<std::size_t>(m_p - m_begin) + 1;
    }
    return false;
}

std::string JsonScanner::error() const {
    if (m_error.empty()) return {};
    return m_error + " at column " + std::to_string(m_error_at);
}

void JsonScanner::skip_ws() {
    while (m_p < m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r')) ++m_p;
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
    bool escaped = false;
    for (;;) {
        while (m_end - m_p >= 8) {
            std::uint64_t w;
            std::memcpy(&w, m_p, 8);
            if (word_has_special(w)) break;
            m_p += 8;
        }
        while (m_p < m_end && !json_bytes::STRING_SPECIAL[static_cast<unsigned char>(*m_p)]) ++m_p;
        if (m_p >= m_end) return fail("EOF while parsing a string");
        const auto c = static_cast<unsigned char>(*m_p);
        if (c == '"') {
            out.kind = JsonKind::string;
            out.raw = std::string_view(start, static_cast<std::size_t>(m_p - start));
            out.escaped = escaped;
            ++m_p;
            return true;
        }
        if (c == '\\') {
            escaped = true;
            if (m_end - m_p < 2) return fail("EOF while parsing a string");
            const char e = m_p[1];
            if (e == 'u') {
                if (m_end - m_p < 6) return fail("EOF while parsing a string");
                const int cp = hex4(m_p + 2);
                if (cp < 0) return fail("invalid escape");
                m_p += 6;
                if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone trailing surrogate in hex escape");
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (m_end - m_p < 6 || m_p[0] != '\\' || m_p[1] != 'u') {
                        return fail("lone leading surrogate in hex escape");
                    }
                    const int low = hex4(m_p + 2);
                    if (low < 0) return fail("invalid escape");
                    if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
                    m_p += 6;
                }
                continue;
            }
            if (json_bytes::short_escape(e) == 0) return fail("invalid escape");
            m_p += 2;
            continue;
        }
        if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
        // A non-ASCII byte: one well-formed UTF-8 sequence must start here.
        const auto d = utf8::decode_one(std::string_view(m_p, static_cast<std::size_t>(m_end - m_p)));
        if (!d) return fail("invalid UTF-8");
        m_p += d->len;
    }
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
        decode_string(raw.raw, key);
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
