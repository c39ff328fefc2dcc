#pragma once
// Diagnostic failure events and their upload.
//
// On disk: the upload preferences "diagnostic-upload.json" (consent, consent time, the
// diagnostic installation id), the silent queue "diagnostic-upload-queue.json" and the
// manual queue "manual-error-upload-queue.json", all replaced whole through
// `write_json_atomic`. Every read-modify-write of them holds QUEUE_LOCK, briefly, for
// file work only.
//
// On the wire: batches of at most 20 events POSTed to the service's diagnostic events
// endpoint with a bearer token (the device token of the silent upload, or a short-lived
// authorization of the manual upload). Error texts are sanitised before they enter an
// event, and neither token is ever written to a file or a log.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessalo/base/fault_lock.hpp"
#include "tessalo/base/result.hpp"
#include "tessalo/core/http_client/http_client.hpp"
#include "tessalo/core/json/json.hpp"
#include "tessalo/core/url/url.hpp"

namespace diagnostic_upload {

using tessalo::Result;

struct DiagnosticUploadEvent {
    std::uint8_t schema_version = 1;
    std::string event_id;
    std::uint64_t occurred_at_ms = 0;
    std::string installation_id;
    std::string assistant_version;
    std::string stage;
    std::optional<std::string> component_version;
    std::string error_summary;
    std::string fingerprint;
    std::string platform;
    std::string architecture;

    friend bool operator==(const DiagnosticUploadEvent&, const DiagnosticUploadEvent&) = default;
};

struct DiagnosticUploadPreferences {
    bool enabled = false;
    std::optional<std::uint64_t> consented_at_ms;
    std::string installation_id;

    friend bool operator==(const DiagnosticUploadPreferences&, const DiagnosticUploadPreferences&) = default;
};

[[nodiscard]] json::Value to_json(const DiagnosticUploadEvent& event);
[[nodiscard]] json::Value to_json(const std::vector<DiagnosticUploadEvent>& events);
[[nodiscard]] json::Value to_json(const DiagnosticUploadPreferences& preferences);
[[nodiscard]] Result<DiagnosticUploadEvent> read_event(const json::Value& value);

/// Guards every read-modify-write of the preferences and queue files. Not re-entrant:
/// holders call load_queue, load_preferences and write_json_atomic directly. After a fault
/// under it (`tessalo/base/fault_lock.hpp`) every taker fails with "queue lock poisoned".
extern tessalo::FaultLock QUEUE_LOCK;  // NOLINT(readability-identifier-naming): the name other modules use

/// Most events one upload request carries.
inline constexpr std::size_t BATCH_SIZE = 20;
/// Most events the silent queue keeps (the oldest go first).
inline constexpr std::size_t QUEUE_CAP = 100;
/// Longest error summary, in characters.
inline constexpr std::size_t SUMMARY_MAX_CHARS = 2000;

/// Milliseconds since the Unix epoch by `platform::Clock` (0 before the epoch).
[[nodiscard]] std::uint64_t now_ms();

/// The events of a queue file in file order; a path that is not a regular file is an
/// empty queue. Errors "read diagnostic upload queue", "parse diagnostic upload queue".
[[nodiscard]] Result<std::vector<DiagnosticUploadEvent>> load_queue(const std::filesystem::path& path);
/// The preferences; a path that is not a regular file gives the defaults. Errors
/// "read diagnostic upload preferences", "parse diagnostic upload preferences".
[[nodiscard]] Result<DiagnosticUploadPreferences> load_preferences(const std::filesystem::path& path);

/// Replaces the file with the pretty form of the value (through `tessalo::atomic_write`).
/// Errors "create diagnostic upload directory", "write diagnostic upload temporary file",
/// "activate diagnostic upload file"; a failed write leaves the old file.
[[nodiscard]] Result<void> write_json_atomic(const std::filesystem::path& path, const json::Value& value);
[[nodiscard]] Result<void> write_json_atomic(const std::filesystem::path& path,
                                             const std::vector<DiagnosticUploadEvent>& events);
[[nodiscard]] Result<void> write_json_atomic(const std::filesystem::path& path,
                                             const DiagnosticUploadPreferences& preferences);

/// Records the user's decision; a damaged preferences file is replaced by the defaults.
/// Consent sets the consent time and creates the installation id when there is none.
[[nodiscard]] Result<DiagnosticUploadPreferences> save_consent(const std::filesystem::path& path, bool consent);

/// The error text as it may leave the machine: secrets, local paths, URL queries and URL
/// user information removed, white space collapsed, at most 2000 characters.
[[nodiscard]] std::string sanitize_error(std::string_view text);

/// One failure event, or none when the preferences do not allow one (no consent or no id).
[[nodiscard]] std::optional<DiagnosticUploadEvent> build_failure_event(const DiagnosticUploadPreferences& preferences,
                                                                       std::string_view assistant_version,
                                                                       std::string_view stage,
                                                                       std::optional<std::string> component_version,
                                                                       std::string_view error_text);

/// Appends the event to the queue, keeping the newest 100. A queue that cannot be read
/// fails and stays as it was (the event is dropped).
[[nodiscard]] Result<void> enqueue(const std::filesystem::path& path, DiagnosticUploadEvent event);

// ---- transport ----

/// The endpoint as a URL: HTTPS, with a host, without credentials, query or fragment.
[[nodiscard]] Result<url::Url> validate_endpoint(std::string_view endpoint);

/// The HTTP client of every diagnostic request (no redirects followed).
[[nodiscard]] Result<http_client::Client> upload_client();

/// When a caller's whole run must end (the manual upload's 45 seconds); none: no limit
/// beyond each request's own.
using Deadline = std::optional<std::chrono::steady_clock::time_point>;

/// What one flush call did.
struct FlushOutcome {
    /// Events in the batch sent (0: the queue was empty and nothing was sent).
    std::size_t sent = 0;
    /// Events the endpoint accepted; that many leave the queue, oldest first.
    std::size_t accepted = 0;
};

/// Sends the oldest batch (at most 20) of the queue with `token` and removes the events
/// the receipt accepts.
[[nodiscard]] Result<FlushOutcome> flush_queue(std::string_view endpoint, const std::filesystem::path& queue_path,
                                               std::string_view token, Deadline deadline = std::nullopt);
[[nodiscard]] Result<FlushOutcome> flush_queue_with_client(const http_client::Client& client, const url::Url& endpoint,
                                                           const std::filesystem::path& queue_path,
                                                           std::string_view token, Deadline deadline = std::nullopt);

// ---- manual error-log upload ----

/// Turns the newest failures of the last 24 hours in `tail` (log lines) into at most five
/// events with stable ids and writes them as the manual queue. 0 when none was found
/// (nothing is written then).
[[nodiscard]] Result<std::size_t> prepare_manual_upload(std::string_view tail,
                                                        const std::filesystem::path& preferences_path,
                                                        const std::filesystem::path& queue_path,
                                                        std::string_view version, std::uint64_t now);

/// Asks the service for a short-lived upload token with the account's access token.
[[nodiscard]] Result<std::string> request_upload_authorization(std::string_view endpoint,
                                                               std::string_view access_token,
                                                               std::string_view installation_id,
                                                               Deadline deadline = std::nullopt);
[[nodiscard]] Result<std::string> request_upload_authorization_with_client(const http_client::Client& client,
                                                                           const std::string& authorization_url,
                                                                           std::string_view access_token,
                                                                           std::string_view installation_id,
                                                                           Deadline deadline = std::nullopt);

}  // namespace diagnostic_upload

namespace diagnostic_credentials {

/// The keychain item that holds the device token.
inline constexpr std::string_view SERVICE_NAME = "PelloryAssistant/DiagnosticUpload";

/// The device token: read with `security` where that tool exists, else with the Secret
/// Service's `secret-tool`; trimmed, 32 to 512 bytes. Never logged.
[[nodiscard]] tessalo::Result<std::string> load_upload_token();

/// The tool's output as text: UTF-16LE when every second byte of an even-length output is
/// zero, else UTF-8. Error "decode diagnostic upload credential".
[[nodiscard]] tessalo::Result<std::string> decode_token(std::string_view bytes);

}  // namespace diagnostic_credentials
