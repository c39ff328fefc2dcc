#pragma once
// Errors are values: every fallible function returns Result<T>. `Error` is the one error
// shape of every layer; a caller that must act on what went wrong (retry, fall back, tell
// the user who holds a lock) reads its kind, never its text.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessalo {

/// What went wrong, where a caller acts on it. Most errors carry no kind: their text is all
/// anyone needs.
enum class ErrorKind : std::uint8_t {
    // An HTTP transfer.
    invalid_request,  ///< a URL, method or header that cannot be sent
    connect,          ///< resolving or connecting failed (proxy included)
    tls,              ///< the TLS handshake or the certificate check failed
    timeout,          ///< the time limit passed
    too_large,        ///< the body exceeded its limit
    redirect,         ///< too many redirects or an unusable Location
    aborted,          ///< the caller's callback asked to stop
    // Something another process holds.
    would_block,      ///< a lock held elsewhere
    address_in_use,   ///< a port taken by something that answers
    // Text that does not read; `Error::position` says where when it is known.
    parse,
};

/// A place in a text: line and column, both from 1; the column counts bytes.
struct TextPosition {
    std::size_t line = 1;
    std::size_t column = 1;

    /// The position of byte `offset` of `text` (past the end: the end).
    [[nodiscard]] static TextPosition of(std::string_view text, std::size_t offset);
    friend bool operator==(const TextPosition&, const TextPosition&) = default;
};

/// How `Error::context` shows the cause it wraps.
enum class Shows : std::uint8_t {
    outer,            ///< the message is the new outer text; the cause stays in `lines()` for logs
    outer_and_cause,  ///< the message reads "<outer>: <old message>" (for an outer text that only
                      ///< names what failed, such as a path, where the user must see why)
};

/// An error: the outermost message first, then the chain of causes (context lines), with
/// an optional kind, text position and system error number that context never loses.
/// `message()` is what user-facing texts show after their fixed Chinese prefix.
class Error {
public:
    Error() = default;
    explicit Error(std::string message) : m_lines{std::move(message)} {}
    Error(ErrorKind kind, std::string message) : m_lines{std::move(message)}, m_kind(kind) {}

    /// The outermost message, without its causes.
    [[nodiscard]] const std::string& message() const {
        static const std::string empty;
        return m_lines.empty() ? empty : m_lines.front();
    }
    /// Every line, outermost first.
    [[nodiscard]] const std::vector<std::string>& lines() const { return m_lines; }
    /// The innermost line: the system's or the library's own text of the first failure.
    [[nodiscard]] const std::string& innermost() const {
        static const std::string empty;
        return m_lines.empty() ? empty : m_lines.back();
    }
    /// The whole chain joined with ": " (outermost first), for logs and tests.
    [[nodiscard]] std::string full() const;

    [[nodiscard]] std::optional<ErrorKind> kind() const { return m_kind; }
    [[nodiscard]] bool is(ErrorKind kind) const { return m_kind == kind; }
    /// Where in the text a parse error lies, when the reader knew.
    [[nodiscard]] std::optional<TextPosition> position() const { return m_position; }
    /// The system error number (errno) of the failed call, 0 when none.
    [[nodiscard]] int os_code() const { return m_os_code; }

    [[nodiscard]] Error with_kind(ErrorKind kind) && {
        m_kind = kind;
        return std::move(*this);
    }
    /// A parse error at `where` (kind `parse`).
    [[nodiscard]] Error at(TextPosition where) && {
        m_kind = ErrorKind::parse;
        m_position = where;
        return std::move(*this);
    }
    [[nodiscard]] Error with_os_code(int code) && {
        m_os_code = code;
        return std::move(*this);
    }

    /// The one way to add context: wraps this error in `outer`; kind, position and system
    /// error number are kept.
    [[nodiscard]] Error context(std::string outer, Shows shows = Shows::outer) && {
        if (shows == Shows::outer_and_cause && !m_lines.empty()) {
            m_lines.front() = std::move(outer.append(": ").append(m_lines.front()));
            return std::move(*this);
        }
        m_lines.insert(m_lines.begin(), std::move(outer));
        return std::move(*this);
    }
    [[nodiscard]] Error context(std::string outer, Shows shows = Shows::outer) const& {
        Error copy = *this;
        return std::move(copy).context(std::move(outer), shows);
    }

    friend bool operator==(const Error&, const Error&) = default;

private:
    std::vector<std::string> m_lines;
    std::optional<ErrorKind> m_kind;
    std::optional<TextPosition> m_position;
    int m_os_code = 0;
};

template <class T>
using Result = std::expected<T, Error>;

/// Shorthand for `std::unexpected(Error(msg))`.
[[nodiscard]] inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected(Error(std::move(message)));
}
[[nodiscard]] inline std::unexpected<Error> fail(Error error) {
    return std::unexpected(std::move(error));
}

}  // namespace tessalo

/// Propagates the error of a Result-returning expression; yields its value otherwise.
/// Usage: `auto text = TRY(read_file(path));` (GCC statement expression).
#define TESSALO_TRY(expr)                                                     \
    ({                                                                        \
        auto&& tessalo_try_result_ = (expr);                                  \
        if (!tessalo_try_result_)                                             \
            return std::unexpected(std::move(tessalo_try_result_).error());   \
        std::move(tessalo_try_result_).value();                               \
    })
