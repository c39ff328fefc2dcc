// Failure events, the upload preferences and the queue files.

#include <cerrno>
#include <system_error>

#include "tessalo/base/atomic_write.hpp"
#include "tessalo/base/os_error.hpp"
#include "tessalo/base/sha256.hpp"
#include "tessalo/base/uuid.hpp"
#include "tessalo/core/diagnostic_upload/diagnostic_upload.hpp"
#include "tessalo/core/json/record_reader.hpp"
#include "tessalo/platform/clock.hpp"
#include "tessalo/platform/fs.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace diagnostic_upload {

namespace fs = std::filesystem;
using json::field;
using json::required;
using tessalo::Error;

constinit tessalo::FaultLock QUEUE_LOCK{"queue lock poisoned"};

std::uint64_t now_ms() {
    auto ms = platform::Clock::now_ms();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

namespace {

/// The queue files' element and the upload body's event: the one place its keys are spelled.
const json::RecordTable<DiagnosticUploadEvent>& event_table() {
    static const json::RecordTable<DiagnosticUploadEvent> table("DiagnosticUploadEvent", json::request_rules, {
        required("schemaVersion", &DiagnosticUploadEvent::schema_version),
        required("eventId", &DiagnosticUploadEvent::event_id),
        required("occurredAtMs", &DiagnosticUploadEvent::occurred_at_ms),
        required("installationId", &DiagnosticUploadEvent::installation_id),
        required("assistantVersion", &DiagnosticUploadEvent::assistant_version),
        required("stage", &DiagnosticUploadEvent::stage),
        field("componentVersion", &DiagnosticUploadEvent::component_version),
        required("errorSummary", &DiagnosticUploadEvent::error_summary),
        required("fingerprint", &DiagnosticUploadEvent::fingerprint),
        required("platform", &DiagnosticUploadEvent::platform),
        required("architecture", &DiagnosticUploadEvent::architecture),
    });
    return table;
}

/// The preferences file, read and written.
const json::RecordTable<DiagnosticUploadPreferences>& preferences_table() {
    static const json::RecordTable<DiagnosticUploadPreferences> table("DiagnosticUploadPreferences", json::request_rules, {
        field("enabled", &DiagnosticUploadPreferences::enabled),
        field("consentedAtMs", &DiagnosticUploadPreferences::consented_at_ms),
        field("installationId", &DiagnosticUploadPreferences::installation_id),
    });
    return table;
}

}  // namespace

json::Value to_json(const DiagnosticUploadEvent& e) { return event_table().write(e); }

json::Value to_json(const std::vector<DiagnosticUploadEvent>& events) {
    json::Value v = json::Value::array();
    for (const auto& e : events) v.push_back(to_json(e));
    return v;
}

json::Value to_json(const DiagnosticUploadPreferences& p) { return preferences_table().write(p); }

namespace {

Result<DiagnosticUploadPreferences> read_preferences(const json::Value& value) { return preferences_table().read(value); }

/// The file's text, or none when the path is not a regular file.
Result<std::optional<std::string>> read_text(const fs::path& path, const char* context) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::optional<std::string>();
    auto bytes = platform::fs::read_file(path);
    if (!bytes) return std::unexpected(std::move(bytes.error()).context(context));
    if (!utf8::is_valid(*bytes))
        return std::unexpected(Error("stream did not contain valid UTF-8").context(context));
    return std::optional<std::string>(std::move(*bytes));
}

}  // namespace

Result<DiagnosticUploadEvent> read_event(const json::Value& value) { return event_table().read(value); }

Result<std::vector<DiagnosticUploadEvent>> load_queue(const fs::path& path) {
    auto text = TESSALO_TRY(read_text(path, "read diagnostic upload queue"));
    if (!text) return std::vector<DiagnosticUploadEvent>();
    auto parsed = json::parse_strict(*text);
    if (!parsed) return std::unexpected(std::move(parsed.error()).context("parse diagnostic upload queue"));
    auto events = json::read_list(*parsed, read_event);
    if (!events) return std::unexpected(std::move(events.error()).context("parse diagnostic upload queue"));
    return std::move(*events);
}

Result<DiagnosticUploadPreferences> load_preferences(const fs::path& path) {
    auto text = TESSALO_TRY(read_text(path, "read diagnostic upload preferences"));
    if (!text) return DiagnosticUploadPreferences{};
    auto parsed = json::parse_strict(*text);
    if (!parsed) return std::unexpected(std::move(parsed.error()).context("parse diagnostic upload preferences"));
    auto prefs = read_preferences(*parsed);
    if (!prefs) return std::unexpected(std::move(prefs.error()).context("parse diagnostic upload preferences"));
    return std::move(*prefs);
}

Result<void> write_json_atomic(const fs::path& path, const json::Value& value) {
    // Files of the state folder: 0600 whatever the umask, like every other (the queues
    // carry paths and error texts of the user's machine).
    tessalo::AtomicWriteOptions options;
    options.describe = [](tessalo::WriteStep step, int err, const fs::path&) {
        switch (step) {
            case tessalo::WriteStep::create_parent: return tessalo::os_error("create diagnostic upload directory", err);
            case tessalo::WriteStep::replace: return tessalo::os_error("activate diagnostic upload file", err);
            default: return tessalo::os_error("write diagnostic upload temporary file", err);
        }
    };
    return tessalo::atomic_write_private(path, json::write_pretty(value), options);
}

Result<void> write_json_atomic(const fs::path& path, const std::vector<DiagnosticUploadEvent>& events) {
    return write_json_atomic(path, to_json(events));
}

Result<void> write_json_atomic(const fs::path& path, const DiagnosticUploadPreferences& preferences) {
    return write_json_atomic(path, to_json(preferences));
}

Result<DiagnosticUploadPreferences> save_consent(const fs::path& path, bool consent) {
    auto held = TESSALO_TRY(QUEUE_LOCK.lock());
    auto prefs = load_preferences(path).value_or(DiagnosticUploadPreferences{});
    prefs.enabled = consent;
    if (consent) {
        prefs.consented_at_ms = now_ms();
        if (prefs.installation_id.empty()) prefs.installation_id = tessalo::new_uuid_v4();
    }
    TESSALO_TRY(write_json_atomic(path, prefs));
    return prefs;
}

std::optional<DiagnosticUploadEvent> build_failure_event(const DiagnosticUploadPreferences& preferences,
                                                         std::string_view assistant_version, std::string_view stage,
                                                         std::optional<std::string> component_version,
                                                         std::string_view error_text) {
    if (!preferences.enabled || preferences.installation_id.empty()) return std::nullopt;
    DiagnosticUploadEvent e;
    e.schema_version = 1;
    e.error_summary = sanitize_error(error_text);
    std::string fingerprint_text(stage);
    fingerprint_text += '\n';
    fingerprint_text += e.error_summary;
    e.fingerprint = tessalo::sha256_hex(fingerprint_text);
    e.event_id = tessalo::new_uuid_v4();
    e.occurred_at_ms = now_ms();
    e.installation_id = preferences.installation_id;
    e.assistant_version = std::string(assistant_version);
    e.stage = std::string(stage);
    e.component_version = std::move(component_version);
    e.platform = "macos";
    e.architecture = "aarch64";
    return e;
}

Result<void> enqueue(const fs::path& path, DiagnosticUploadEvent event) {
    auto held = TESSALO_TRY(QUEUE_LOCK.lock());
    auto events = TESSALO_TRY(load_queue(path));
    events.push_back(std::move(event));
    if (events.size() > QUEUE_CAP) events.erase(events.begin(), events.end() - static_cast<std::ptrdiff_t>(QUEUE_CAP));
    return write_json_atomic(path, events);
}

}  // namespace diagnostic_upload
