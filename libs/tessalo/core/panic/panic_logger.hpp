#pragma once
// The panic logger: a window application has no visible standard error, so every
// uncaught failure is written to the diagnostic log as "manager.panic" instead.
//
// C++ has no panics of its own. What counts as one here:
//   * an exception that escapes a task or thread boundary (each boundary catches
//     everything and calls `report_current_exception`);
//   * an exception that reaches std::terminate (the installed terminate handler);
//   * `panic::raise`, the explicit form that also records where it was raised.

#include <cstdint>
#include <exception>
#include <functional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tessalo/core/json/json.hpp"

namespace panic {

/// Payload text used when the failure carries no text.
inline constexpr std::string_view kNonStringPayload = "非字符串 panic payload";

/// An exception that knows where it was raised.
class PanicError : public std::runtime_error {
public:
    PanicError(std::string message, std::source_location where)
        : std::runtime_error(std::move(message)), m_where(where) {}
    [[nodiscard]] const std::source_location& where() const { return m_where; }

private:
    std::source_location m_where;
};

/// Raises a panic with `message`, recording the caller's position.
[[noreturn]] void raise(std::string message, std::source_location where = std::source_location::current());

/// The "manager.panic" detail of `error`: {payload, location}; location is
/// {file, line, column} for a PanicError and null otherwise.
[[nodiscard]] json::Value panic_detail(const std::exception_ptr& error);

/// Installs the logger for the whole process: the terminate handler and the reports of
/// the task boundaries go to the diagnostic log. Idempotent.
void install_panic_logger();

/// Call inside a catch block at a task or thread boundary: reports the exception in
/// flight once. Never throws. Without an installed logger the report goes to standard
/// error, as the platform's default would.
void report_current_exception() noexcept;

/// Where reports go once installed; the default appends to the diagnostic log.
/// Tests replace it to observe reports.
using Sink = std::function<void(std::string_view event, const json::Value& detail)>;
void set_sink(Sink sink);

}  // namespace panic
