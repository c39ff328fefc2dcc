#pragma once
// The diagnostic log `tessalo.log`: one compact JSON line per event, appended by the
// manager's threads and by the updater program alike.
//
// Line format: {"timestamp_ms":<u64>,"pid":<u32>,"event":"<name>","detail":<any>}\n.
// Each line goes to the file in one write() on an O_APPEND descriptor, so lines from
// different threads and processes never interleave. Details carry ids, names, paths,
// booleans, counts and error texts, never keys, tokens or file contents.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "tessalo/base/result.hpp"
#include "tessalo/core/json/json.hpp"

namespace diagnostic_log {

/// Milliseconds since the Unix epoch by `platform::Clock` (0 when it reads before the epoch).
[[nodiscard]] std::uint64_t now_ms();

/// The log's path (`tessalo.log` in the application state directory).
[[nodiscard]] std::filesystem::path diagnostic_log_path();

/// The exact line (with its final "\n") that `append_diagnostic_log` writes.
[[nodiscard]] std::string format_record(std::uint64_t timestamp_ms, std::uint32_t pid, std::string_view event,
                                        const json::Value& detail);

/// Appends one record to the log, creating its folder and the file when missing.
/// Most callers ignore the result: a record that cannot be written changes no answer.
tessalo::Result<void> append_diagnostic_log(std::string_view event, const json::Value& detail);

/// `append_diagnostic_log` into an explicit file (tests and the updater's own checks).
tessalo::Result<void> append_diagnostic_log_at(const std::filesystem::path& log_path, std::string_view event,
                                               const json::Value& detail);

}  // namespace diagnostic_log
