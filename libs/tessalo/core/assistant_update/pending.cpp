#include "tessalo/core/assistant_update/pending.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <limits>

#include "tessalo/core/assistant_update/download.hpp"
#include "tessalo/core/assistant_update/records.hpp"
#include "tessalo/base/checked_read.hpp"
#include "tessalo/base/fd.hpp"
#include "tessalo/base/os_error.hpp"
#include "tessalo/base/version.hpp"
#include "tessalo/core/diagnostic_log/diagnostic_log.hpp"
#include "tessalo/platform/clock.hpp"
#include "tessalo/core/paths/paths.hpp"
#include "tessalo/base/atomic_write.hpp"

namespace assistant_update {
namespace {

using tessalo::fail;
using tessalo::Result;

constexpr std::array<std::string_view, 6> kKeys{"operationId",   "sourceVersion", "targetVersion",
                                               "installerPath", "createdAtUnix", "status"};

/// Whole Unix seconds now (0 before the epoch).
std::uint64_t now_unix() {
    const std::int64_t ms = platform::Clock::now_ms();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms / 1000);
}

Result<PendingAssistantUpdate> parse_pending(std::string_view text) {
    auto value = TESSALO_TRY(detail::parse_record(text));
    PendingAssistantUpdate r;
    auto seen = TESSALO_TRY(detail::read_members(value, kKeys, "PendingAssistantUpdate",
                                                 [&](std::size_t i, const json::Value& v) -> Result<void> {
                                                     if (i == 4) {
                                                         r.createdAtUnix = TESSALO_TRY(detail::read_unsigned(
                                                             kKeys[i], v, std::numeric_limits<std::uint64_t>::max(), "u64"));
                                                         return {};
                                                     }
                                                     std::string text = TESSALO_TRY(detail::read_string(kKeys[i], v));
                                                     std::string* fields[] = {&r.operationId, &r.sourceVersion, &r.targetVersion,
                                                                              &r.installerPath, nullptr, &r.status};
                                                     *fields[i] = std::move(text);
                                                     return {};
                                                 }));
    TESSALO_TRY(detail::require(seen, kKeys, std::array<bool, 6>{true, true, true, true, true, true}));
    return r;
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
    json::Value v = json::Value::object();
    v["operationId"] = r.operationId;
    v["sourceVersion"] = r.sourceVersion;
    v["targetVersion"] = r.targetVersion;
    v["installerPath"] = r.installerPath;
    v["createdAtUnix"] = r.createdAtUnix;
    v["status"] = r.status;
    return tessalo::atomic_write_private(path, json::write_pretty(v), {.max_bytes = tessalo::k_record_file_limit});
}

void reconcile_pending_assistant_update() {
    const auto path = assistant_update::default_pending_path();
    auto loaded = assistant_update::load_pending_assistant_update(path);
    if (!loaded || !*loaded) return;
    const auto& record = **loaded;
    json::Value detail = json::Value::object();
    detail["source_version"] = record.sourceVersion;
    detail["target_version"] = record.targetVersion;
    if (record.targetVersion == tessalo::kVersion) {
        (void)diagnostic_log::append_diagnostic_log("assistant_update.completed", detail);
        // The update is done: its installer and hand-off files have served their purpose.
        // Only our own download folder is swept, whatever path the record names.
        assistant_update::remove_update_downloads(assistant_update::default_download_dir());
    } else {
        const std::uint64_t now = now_unix();
        if (now == 0) return;  // a clock before the epoch: nothing can be judged
        const std::uint64_t age = record.createdAtUnix > now ? 0 : now - record.createdAtUnix;
        if (age <= 3600) return;
        (void)diagnostic_log::append_diagnostic_log("assistant_update.incomplete", detail);
    }
    (void)::unlink(path.c_str());
}

}  // namespace assistant_update
