#pragma once
// Errors are values: every fallible function returns Result<T>.

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessalo {

/// An error: the outermost message first, then the chain of causes (context lines).
/// `message()` is what user-facing texts show after their fixed Chinese prefix.
class Error {
public:
    Error() = default;
    explicit Error(std::string message) : m_lines{std::move(message)} {}

    /// The outermost message, without its causes.
    [[nodiscard]] const std::string& message() const {
        static const std::string empty;
        return m_lines.empty() ? empty : m_lines.front();
    }
    /// Every line, outermost first.
    [[nodiscard]] const std::vector<std::string>& lines() const { return m_lines; }
    /// The whole chain joined with ": " (outermost first), for logs and tests.
    [[nodiscard]] std::string full() const;

    /// Wraps this error in a new outer message (the old message becomes a cause).
    [[nodiscard]] Error context(std::string outer) && {
        m_lines.insert(m_lines.begin(), std::move(outer));
        return std::move(*this);
    }
    [[nodiscard]] Error context(std::string outer) const& {
        Error copy = *this;
        return std::move(copy).context(std::move(outer));
    }

    friend bool operator==(const Error&, const Error&) = default;

private:
    std::vector<std::string> m_lines;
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

/// Adds an outer context line to the error of a failed result; passes success through.
template <class T>
[[nodiscard]] Result<T> with_context(Result<T> result, std::string outer) {
    if (!result) return std::unexpected(std::move(result.error()).context(std::move(outer)));
    return result;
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
