#pragma once
// The diagnostics family: the report, the last log lines, the console's own log events,
// the consent to the silent upload and its flush, and the manual error-log upload.
// Bodies of this family's rows in command_list.cpp.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "manager/bridge/command_table.hpp"
#include "manager/protocol/command_result.hpp"
#include "tessalo/base/result.hpp"
#include "tessalo/core/runtime/runtime.hpp"

namespace commands {

/// The service's diagnostic events endpoint (<diagnostics origin>/api/v1/desktop/diagnostic-events).
[[nodiscard]] std::string diagnostic_events_endpoint();
/// The endpoint is set and passes `diagnostic_upload::validate_endpoint`.
[[nodiscard]] bool diagnostic_endpoint_configured();

/// The last `count` lines of the file, joined by line feeds. Reads backwards from the end,
/// never more of the file than those lines.
[[nodiscard]] tessalo::Result<std::string> read_tail(const std::filesystem::path& path, std::uint64_t count);

/// The log event name of a console event: always begins with "manager.".
[[nodiscard]] std::string sanitize_manager_event(std::string_view name);

/// The `DiagnosticUploadPayload` answer with `message` (or the failed answer when the
/// preferences cannot be read).
[[nodiscard]] CommandResult diagnostic_upload_payload(const std::string& message);

[[nodiscard]] CommandResult copy_diagnostics();
[[nodiscard]] CommandResult read_latest_logs(std::uint64_t lines);
[[nodiscard]] CommandResult write_diagnostic_event(std::string_view event, const json::Value& detail);
[[nodiscard]] CommandResult set_diagnostic_upload_consent(bool enabled);
[[nodiscard]] CommandResult flush_diagnostic_upload_queue();
[[nodiscard]] CommandResult upload_recent_error_logs();

/// Queues a failure for the silent upload (with consent) and starts one background
/// upload when the endpoint and the device token are there. Every failure is dropped.
void enqueue_diagnostic_failure(std::string_view stage, std::string_view error,
                                std::optional<std::string> component_version);

/// One manual upload at a time; taken before ASSISTANT_ACCOUNT_LOCK.
extern runtime::FifoLock MANUAL_DIAGNOSTIC_UPLOAD_LOCK;  // NOLINT(readability-identifier-naming)

}  // namespace commands

namespace handlers {

[[nodiscard]] bridge::Answer write_diagnostic_event(bridge::Call& call);
[[nodiscard]] bridge::Answer read_latest_logs(bridge::Call& call);
[[nodiscard]] bridge::Answer copy_diagnostics(bridge::Call& call);
[[nodiscard]] bridge::Answer load_diagnostic_upload_preferences(bridge::Call& call);
[[nodiscard]] bridge::Answer set_diagnostic_upload_consent(bridge::Call& call);
[[nodiscard]] bridge::Answer flush_diagnostic_upload_queue(bridge::Call& call);
[[nodiscard]] bridge::Answer upload_recent_error_logs(bridge::Call& call);

}  // namespace handlers
