#include "tessalo/data/rollout/json_stream.hpp"

#include <cstring>

#include "tessalo/data/rollout/json_bytes.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace rollout {

namespace jb = json_bytes;

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string JsonPushParser::error() const {
    if (m_error.empty()) return {};
    return m_error + " at column " + std::to_string(m_error_at + 1);
}

bool JsonPushParser::fail(const char* what, std::uint64_t at) {
    if (m_error.empty()) {
        m_error = what;
        m_error_at = at;
    }
    return false;
}

void JsonPushParser::after_value() {
    if (m_stack.empty()) {
        m_state = State::trailing;
    } else {
        m_state = m_stack.back() ? State::object_next : State::array_next;
    }
}

void JsonPushParser::close(bool object) {
    m_stack.pop_back();
    m_events.end_container(object);
    after_value();
}

void JsonPushParser::end_of_string(std::uint64_t at) {
    m_at = at;
    m_events.end_string();
    if (m_in_key) {
        m_in_key = false;
        m_state = State::object_colon;
    } else {
        after_value();
    }
}

bool JsonPushParser::feed(std::string_view bytes) {
    if (failed()) return false;
    const char* const begin = bytes.data();
    const char* p = begin;
    const char* const end = begin + bytes.size();
    const std::uint64_t base = m_consumed;
    m_consumed += bytes.size();
    auto off = [&](const char* q) { return base + static_cast<std::uint64_t>(q - begin); };

    while (p < end) {
        const char c = *p;
        switch (m_state) {
            case State::value: {
                if (jb::is_json_space(c)) {
                    ++p;
                    break;
                }
                m_at = off(p);
                if (c == '{' || c == '[') {
                    if (static_cast<int>(m_stack.size()) + 1 > MAX_DEPTH) return fail("recursion limit exceeded", m_at);
                    const bool object = c == '{';
                    m_stack.push_back(object);
                    m_events.begin_container(object);
                    m_state = object ? State::object_first : State::array_first;
                    ++p;
                } else if (c == '"') {
                    m_events.begin_string(false);
                    m_state = State::string;
                    ++p;
                } else if (c == '-' || is_digit(c)) {
                    m_events.scalar();
                    m_state = c == '-' ? State::number_minus : c == '0' ? State::number_zero : State::number_int;
                    ++p;
                } else if (c == 't' || c == 'f' || c == 'n') {
                    m_events.scalar();
                    m_literal = c == 't' ? "true" : c == 'f' ? "false" : "null";
                    m_literal_pos = 0;
                    m_literal_at = m_at;
                    m_state = State::literal;
                } else {
                    return fail("expected value", m_at);
                }
                break;
            }
            case State::object_first:
            case State::object_key:
            case State::object_next: {
                if (jb::is_json_space(c)) {
                    ++p;
                    break;
                }
                if (m_state != State::object_key && c == '}') {
                    m_at = off(p);
                    ++p;
                    close(true);
                    break;
                }
                if (m_state == State::object_next) {
                    if (c != ',') return fail("expected `,` or `}`", off(p));
                    m_state = State::object_key;
                    ++p;
                    break;
                }
                if (c != '"') return fail("key must be a string", off(p));
                m_at = off(p);
                m_in_key = true;
                m_events.begin_string(true);
                m_state = State::string;
                ++p;
                break;
            }
            case State::object_colon: {
                if (jb::is_json_space(c)) {
                    ++p;
                    break;
                }
                if (c != ':') return fail("expected `:`", off(p));
                m_state = State::value;
                ++p;
                break;
            }
            case State::array_first:
            case State::array_next: {
                if (jb::is_json_space(c)) {
                    ++p;
                    break;
                }
                if (c == ']') {
                    m_at = off(p);
                    ++p;
                    close(false);
                    break;
                }
                if (m_state == State::array_first) {
                    m_state = State::value;  // this byte starts the first element
                    break;
                }
                if (c != ',') return fail("expected `,` or `]`", off(p));
                m_state = State::value;
                ++p;
                break;
            }
            case State::string: {
                // Plain bytes are handed over as they stand, in one run per piece.
                const char* run = p;
                if (m_checked) {
                    // Checked before: non-ASCII bytes pass undecoded; only a character that
                    // the piece's end cuts is held back.
                    while (end - p >= 8) {
                        std::uint64_t w;
                        std::memcpy(&w, p, 8);
                        if (jb::word_has_delimiter(w)) break;
                        p += 8;
                    }
                    while (p < end && !jb::is_delimiter(*p)) ++p;
                    if (p >= end) {
                        const std::string_view tail(run, static_cast<std::size_t>(p - run));
                        const std::size_t cut = utf8::complete_prefix(tail);
                        emit(tail.substr(0, cut));
                        if (cut < tail.size()) {
                            m_escape_at = off(run + cut);
                            m_pending.assign(tail.substr(cut));
                            m_state = State::utf8;
                        }
                        break;
                    }
                }
                for (; !m_checked;) {
                    while (end - p >= 8) {
                        std::uint64_t w;
                        std::memcpy(&w, p, 8);
                        if (jb::word_has_special(w)) break;
                        p += 8;
                    }
                    while (p < end && !jb::STRING_SPECIAL[static_cast<unsigned char>(*p)]) ++p;
                    if (p >= end || static_cast<unsigned char>(*p) < 0x80) break;
                    const std::string_view rest(p, static_cast<std::size_t>(end - p));
                    const auto d = utf8::decode_one(rest);
                    if (!d) {
                        if (utf8::complete_prefix(rest) == 0) break;  // cut by the piece's end
                        emit(std::string_view(run, static_cast<std::size_t>(p - run)));
                        return fail("invalid UTF-8", off(p));
                    }
                    p += d->len;
                }
                emit(std::string_view(run, static_cast<std::size_t>(p - run)));
                if (p >= end) break;
                const auto b = static_cast<unsigned char>(*p);
                if (b == '"') {
                    end_of_string(off(p));
                    ++p;
                } else if (b == '\\') {
                    m_escape_at = off(p);
                    m_state = State::escape;
                    ++p;
                } else if (b < 0x20) {
                    return fail("control character (\\u0000-\\u001F) found while parsing a string", off(p));
                } else {
                    // A UTF-8 sequence the piece's end cut: gathered from the next pieces.
                    m_escape_at = off(p);
                    m_pending.assign(p, end);
                    m_state = State::utf8;
                    p = end;
                }
                break;
            }
            case State::utf8: {
                while (p < end && utf8::complete_prefix(m_pending) < m_pending.size()) m_pending += *p++;
                if (utf8::complete_prefix(m_pending) < m_pending.size()) break;
                const auto d = utf8::decode_one(m_pending);
                if (!d || d->len != m_pending.size()) return fail("invalid UTF-8", m_escape_at);
                emit(m_pending);
                m_state = State::string;
                break;
            }
            case State::escape: {
                if (c == 'u') {
                    m_pending.clear();
                    m_state = State::hex;
                    ++p;
                    break;
                }
                const char decoded = jb::short_escape(c);
                if (decoded == 0) return fail("invalid escape", m_escape_at);
                emit(std::string_view(&decoded, 1));
                m_state = State::string;
                ++p;
                break;
            }
            case State::hex: {
                // Four bytes are taken whatever they are: with fewer left the string ended
                // too early, with four that are not hex digits the escape is invalid.
                while (p < end && m_pending.size() < 4) m_pending += *p++;
                if (m_pending.size() < 4) break;
                const int cp = jb::hex4(m_pending.data());
                if (cp < 0) return fail("invalid escape", m_escape_at);
                if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone trailing surrogate in hex escape", m_escape_at + 6);
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    m_high = static_cast<char32_t>(cp);
                    m_pending.clear();
                    m_state = State::low_surrogate;
                    break;
                }
                std::string out;
                utf8::append(out, static_cast<char32_t>(cp));
                emit(out);
                m_state = State::string;
                break;
            }
            case State::low_surrogate: {
                // "\uXXXX" with a trailing surrogate must follow at once.
                const std::uint64_t at = m_escape_at + 6;
                while (p < end && m_pending.size() < 6) {
                    const std::size_t i = m_pending.size();
                    if ((i == 0 && *p != '\\') || (i == 1 && *p != 'u')) {
                        return fail("lone leading surrogate in hex escape", at);
                    }
                    m_pending += *p++;
                }
                if (m_pending.size() < 6) break;
                const int low = jb::hex4(m_pending.data() + 2);
                if (low < 0) return fail("invalid escape", at);
                if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape", at);
                std::string out;
                utf8::append(out, 0x10000 + ((m_high - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00));
                emit(out);
                m_state = State::string;
                break;
            }
            case State::number_minus:
                if (!is_digit(c)) return fail("invalid number", off(p));
                m_state = c == '0' ? State::number_zero : State::number_int;
                ++p;
                break;
            case State::number_int:
                if (is_digit(c)) {
                    ++p;
                    break;
                }
                [[fallthrough]];
            case State::number_zero:
                if (c == '.') {
                    m_state = State::number_dot;
                    ++p;
                } else if (c == 'e' || c == 'E') {
                    m_state = State::number_e;
                    ++p;
                } else {
                    after_value();  // this byte follows the number
                }
                break;
            case State::number_dot:
                if (!is_digit(c)) return fail("invalid number", off(p));
                m_state = State::number_frac;
                ++p;
                break;
            case State::number_frac:
                if (is_digit(c)) {
                    ++p;
                } else if (c == 'e' || c == 'E') {
                    m_state = State::number_e;
                    ++p;
                } else {
                    after_value();
                }
                break;
            case State::number_e:
                if (c == '+' || c == '-') {
                    m_state = State::number_e_sign;
                    ++p;
                    break;
                }
                [[fallthrough]];
            case State::number_e_sign:
                if (!is_digit(c)) return fail("invalid number", off(p));
                m_state = State::number_exp;
                ++p;
                break;
            case State::number_exp:
                if (is_digit(c)) {
                    ++p;
                } else {
                    after_value();
                }
                break;
            case State::literal:
                if (c != m_literal[m_literal_pos]) return fail("expected value", m_literal_at);
                ++p;
                if (++m_literal_pos == m_literal.size()) after_value();
                break;
            case State::trailing:
                if (!jb::is_json_space(c)) return fail("trailing characters", off(p));
                ++p;
                break;
        }
    }
    return true;
}

bool JsonPushParser::finish() {
    if (failed()) return false;
    const std::uint64_t at = m_consumed;
    switch (m_state) {
        case State::value: return fail("EOF while parsing a value", at);
        case State::object_first:
        case State::object_key:
        case State::object_colon:
        case State::object_next: return fail("EOF while parsing an object", at);
        case State::array_first:
        case State::array_next: return fail("EOF while parsing a list", at);
        case State::string: return fail("EOF while parsing a string", at);
        case State::escape:
        case State::hex: return fail("EOF while parsing a string", m_escape_at);
        case State::low_surrogate: return fail("lone leading surrogate in hex escape", m_escape_at + 6);
        case State::utf8: return fail("invalid UTF-8", m_escape_at);
        case State::number_minus:
        case State::number_dot:
        case State::number_e:
        case State::number_e_sign: return fail("invalid number", at);
        case State::literal: return fail("expected value", m_literal_at);
        case State::number_zero:
        case State::number_int:
        case State::number_frac:
        case State::number_exp:
            // The number ends the text; its container, if any, did not end.
            after_value();
            if (m_state == State::trailing) return true;
            return fail(m_state == State::object_next ? "EOF while parsing an object" : "EOF while parsing a list", at);
        case State::trailing: return true;
    }
    return true;
}

}  // namespace rollout
