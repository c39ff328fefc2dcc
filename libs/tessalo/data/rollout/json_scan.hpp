#pragma once
// A validating JSON scanner for the lines of Codex rollout files.
//
// Rollout lines can be large (tool output, encrypted reasoning) while the session tools
// need only a few members of each. The scanner checks one whole JSON text with the usual
// grammar (strings through `json::StringLexer`, as the strict reader reads them) but
// materialises only what the caller asks for: the caller walks objects and arrays with
// callbacks, takes the strings it wants as raw slices of the input, decodes them with
// `json::decode_string`, and skips everything else. Repeated keys are passed to the
// callback each time, so "the last one wins" is the caller's assignment.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tessalo/core/json/string_lexer.hpp"

namespace rollout {

/// The kind of a JSON value, `absent` for a member that was not there.
enum class JsonKind : std::uint8_t { absent, null, boolean, number, string, array, object };

/// A string member as found: its kind and, for a string, the raw text between the quotes.
struct RawString {
    JsonKind kind = JsonKind::absent;
    std::string_view raw;  ///< escapes not yet decoded
    bool escaped = false;  ///< `raw` holds at least one backslash escape

    [[nodiscard]] bool is_string() const { return kind == JsonKind::string; }
    /// The decoded text (empty when not a string).
    [[nodiscard]] std::string text() const;
    /// True when the value is a string equal to `literal` (which holds no escapes).
    [[nodiscard]] bool equals(std::string_view literal) const;
};

/// How the rollout parsers word a fault of a string (the text `error` gives, before its
/// column). A failed export shows it to the user, so it keeps its wording, which differs
/// from the strict reader's for surrogates and raw UTF-8; its column is `StringError::at`.
[[nodiscard]] const char* string_fault_text(json::StringFault fault);

class JsonScanner {
public:
    /// Containers nested deeper than this are refused ("recursion limit exceeded").
    static constexpr int MAX_DEPTH = 128;

    explicit JsonScanner(std::string_view text) : m_begin(text.data()), m_p(text.data()), m_end(text.data() + text.size()) {}

    /// The kind of the next value (white space skipped); `absent` at the end of the text.
    [[nodiscard]] JsonKind peek();
    /// Validates and skips the next value.
    bool skip_value();
    /// Takes the next value: a string as its raw slice, anything else validated and skipped.
    bool take(RawString& out);
    /// Walks the object at the cursor: `member(key)` is called with the decoded key and
    /// must consume the member's value (return false to stop on an error).
    template <class F>
    bool object(F&& member);
    /// Walks the array at the cursor: `element()` must consume one value.
    template <class F>
    bool array(F&& element);
    /// Checks that only white space follows.
    bool finish();

    [[nodiscard]] bool failed() const { return !m_error.empty(); }
    /// The error text with its column ("expected value at column 7"), empty when none.
    [[nodiscard]] std::string error() const;

private:
    bool fail(const char* what);
    bool fail_at(const char* what, std::size_t offset);
    void skip_ws();
    bool scan_string(RawString& out);
    bool scan_number();
    bool scan_literal(std::string_view word);
    bool enter();
    void leave() { --m_depth; }
    bool begin_object();
    bool next_member(bool first, std::string& key, bool& done);
    bool begin_array();
    bool next_element(bool first, bool& done);

    const char* m_begin;
    const char* m_p;
    const char* m_end;
    int m_depth = 0;
    std::string m_error;
    std::size_t m_error_at = 0;
};

template <class F>
bool JsonScanner::object(F&& member) {
    if (!begin_object()) return false;
    bool done = false;
    for (bool first = true;; first = false) {
        std::string key;
        if (!next_member(first, key, done)) return false;
        if (done) break;
        if (!member(std::string_view(key))) return false;
    }
    leave();
    return true;
}

template <class F>
bool JsonScanner::array(F&& element) {
    if (!begin_array()) return false;
    bool done = false;
    for (bool first = true;; first = false) {
        if (!next_element(first, done)) return false;
        if (done) break;
        if (!element()) return false;
    }
    leave();
    return true;
}

}  // namespace rollout
