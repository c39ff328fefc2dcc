#pragma once
// A JSON parser fed in pieces, for rollout lines too long to hold.
//
// It accepts exactly what `JsonScanner` accepts and fails with the same text at the same
// column, but it holds none of the input: the caller feeds the line piece by piece (a
// piece may end anywhere, inside an escape or a UTF-8 sequence) and hears of each value
// through `JsonEvents`, with strings (keys included) handed over decoded in chunks that
// always end on a whole character.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tessalo/core/json/string_lexer.hpp"

namespace rollout {

/// What the parser found. `JsonPushParser::offset` tells where: the byte of the `{`, `[`,
/// `}`, `]`, of a string's quotes, or the first byte of a scalar.
class JsonEvents {
public:
    virtual ~JsonEvents() = default;
    virtual void begin_container(bool object) = 0;
    virtual void end_container(bool object) = 0;
    /// A string begins; `key` for an object's member name.
    virtual void begin_string(bool key) = 0;
    /// The next decoded characters of the current string.
    virtual void string_chunk(std::string_view decoded) = 0;
    virtual void end_string() = 0;
    /// A number, `true`, `false` or `null` begins.
    virtual void scalar() = 0;
};

class JsonPushParser {
public:
    /// Containers nested deeper than this are refused, as `JsonScanner` does.
    static constexpr int MAX_DEPTH = 128;

    /// `checked`: the text was parsed before and found valid, so the UTF-8 inside strings
    /// is not decoded again (a read of the same bytes a second time).
    explicit JsonPushParser(JsonEvents& events, bool checked = false) : m_events(events), m_checked(checked) {}

    /// Parses the next bytes of the text; false once the text is known to be invalid.
    bool feed(std::string_view bytes);
    /// The text ends here: true when it was one JSON value with only white space around.
    bool finish();

    [[nodiscard]] bool failed() const { return !m_error.empty(); }
    /// The error text with its 1-based byte column, as `JsonScanner::error` gives it.
    [[nodiscard]] std::string error() const;
    /// The offset of the byte the current event is about (see `JsonEvents`).
    [[nodiscard]] std::uint64_t offset() const { return m_at; }

private:
    enum class State : std::uint8_t {
        value,
        object_first,
        object_key,
        object_colon,
        object_next,
        array_first,
        array_next,
        string,
        number_minus,
        number_zero,
        number_int,
        number_dot,
        number_frac,
        number_e,
        number_e_sign,
        number_exp,
        literal,
        trailing,
    };

    bool fail(const char* what, std::uint64_t at);
    void after_value();
    void close(bool object);
    void emit(std::string_view decoded) {
        if (!decoded.empty()) m_events.string_chunk(decoded);
    }
    void end_of_string(std::uint64_t at);

    JsonEvents& m_events;
    bool m_checked;
    State m_state = State::value;
    std::vector<bool> m_stack;  ///< true for an object
    std::uint64_t m_consumed = 0;
    std::uint64_t m_at = 0;
    bool m_in_key = false;
    json::StringLexer m_lexer;  ///< the string being read, an escape or character a piece cut included
    // A literal being matched: the word and its first byte's offset.
    std::string_view m_literal;
    std::size_t m_literal_pos = 0;
    std::uint64_t m_literal_at = 0;
    std::string m_error;
    std::uint64_t m_error_at = 0;
};

}  // namespace rollout
