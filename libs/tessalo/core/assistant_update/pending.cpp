#include "tessalo/core/assistant_update/pending.hpp"

#include <unistd.h>

#include "tessalo/core/assistant_update/download.hpp"
#include "tessalo/core/assistant_update/records.hpp"
#include "tessalo/base/checked_read.hpp"
#include "tessalo/base/version.hpp"
#include "tessalo/core/json/record_reader.hpp"
#include "tessalo/core/diagnostic_log/diagnostic_log.hpp"
#include "tessalo/platform/clock.hpp"
#include "tessalo/core/paths/paths.hpp"
#include "tessalo/base/atomic_write.hpp"

namespace assistant_update {
namespace {

using tessalo::fail;
using tessalo::Result;

/// Whole Unix seconds now (0 before the epoch).
std::uint64_t now_unix() {
    const std::int64_t ms = platform::Clock::now_ms();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms / 1000);
}

/// The record file, read and written: the one place its keys are spelled. Every key is
/// required and no other is allowed.
const json::RecordTable<PendingAssistantUpdate>& pending_table() {
    static const json::RecordTable<PendingAssistantUpdate> table(
        "PendingAssistantUpdate", detail::k_private_record_rules,
        {
            json::required("operationId", &PendingAssistantUpdate::operation_id),
            json::required("sourceVersion", &PendingAssistantUpdate::source_version),
            json::required("targetVersion", &PendingAssistantUpdate::target_version),
            json::required("installerPath", &PendingAssistantUpdate::installer_path),
            json::required("createdAtUnix", &PendingAssistantUpdate::created_at_unix),
            json::required("status", &PendingAssistantUpdate::status),
        });
    return table;
}

Result<PendingAssistantUpdate> parse_pending(std::string_view text) {
    return pending_table().read(TESSALO_TRY(detail::parse_record(text)));
}

}  // namespace

std::filesystem::path default_pending_path() { return paths::default_app_state_dir() / PENDING_FILE_NAME; }

Result<std::optional<PendingAssistantUpdate>> load_pending_assistant_update(const std::filesystem::path& path) {
    // A state file: never waited on (FIFO), never read above the record limit.
    auto bytes = tessalo::read_checked_optional(path, {.max_bytes = tessalo::k_record_file_limit, .refuse_links = false});
    if (!bytes) return fail(std::move(bytes.error()).context("read pending assistant update"));
    if (!*bytes) return std::optional<PendingAssistantUpdate>();
    auto parsed = parse_pending(**bytes);
    if (!parsed) return fail(std::move(parsed.error()).context("parse pending assistant update"));
    return std::optional<PendingAssistantUpdate>(std::move(*parsed));
}

Result<void> save_pending_assistant_update(const std::filesystem::path& path, const PendingAssistantUpdate& r) {
    const json::Value v = pending_table().write(r);
    return tessalo::atomic_write_private(path, json::write_pretty(v), {.max_bytes = tessalo::k_record_file_limit});
}

void reconcile_pending_assistant_update() {
    const auto path = assistant_update::default_pending_path();
    auto loaded = assistant_update::load_pending_assistant_update(path);
    if (!loaded || !*loaded) return;
    const auto& record = **loaded;
    json::Value detail = json::Value::object();
    detail["source_version"] = record.source_version;
    detail["target_version"] = record.target_version;
    if (record.target_version == tessalo::kVersion) {
        (void)diagnostic_log::append_diagnostic_log("assistant_update.completed", detail);
        // The update is done: its installer and hand-off files have served their purpose.
        // Only our own download folder is swept, whatever path the record names.
        assistant_update::remove_update_downloads(assistant_update::default_download_dir());
    } else {
        const std::uint64_t now = now_unix();
        if (now == 0) return;  // a clock before the epoch: nothing can be judged
        const std::uint64_t age = record.created_at_unix > now ? 0 : now - record.created_at_unix;
        if (age <= 3600) return;
        (void)diagnostic_log::append_diagnostic_log("assistant_update.incomplete", detail);
    }
    (void)::unlink(path.c_str());
}

}  // namespace assistant_update
