#include "tessalo/data/rollout/json_stream.hpp"


#include "tessalo/core/json/string_lexer.hpp"
#include "tessalo/data/rollout/json_scan.hpp"

namespace rollout {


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
                if (json::is_json_space(c)) {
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
                    m_lexer = {};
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
                if (json::is_json_space(c)) {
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
                m_lexer = {};
                m_events.begin_string(true);
                m_state = State::string;
                ++p;
                break;
            }
            case State::object_colon: {
                if (json::is_json_space(c)) {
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
                if (json::is_json_space(c)) {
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
                const auto step = m_checked ? m_lexer.feed<true>(p, end, begin, base, [this](std::string_view d) { emit(d); })
                                            : m_lexer.feed<false>(p, end, begin, base, [this](std::string_view d) { emit(d); });
                if (step == json::StringLexer::Step::failed) {
                    return fail(string_fault_text(m_lexer.error().fault), m_lexer.error().at);
                }
                if (step == json::StringLexer::Step::closed) end_of_string(off(p - 1));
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
                if (!json::is_json_space(c)) return fail("trailing characters", off(p));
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
        case State::string: {
            const json::StringError fault = m_lexer.finish(at);
            return fail(string_fault_text(fault.fault), fault.at);
        }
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
