#pragma once
// The manager's self-update run: check (schedule gate, fetch, verify, schedule outcome,
// ticket), snooze, start (ticket, fetch and verify again, claim the slot, download, pending
// record, hand-off file, updater start or the disk image opened), status and cancel. The
// start-up reconcile of a pending update is assistant_update::reconcile_pending_assistant_update.
//
// Each step answers an `UpdateOutcome` (its verdict, the user's text, the state the console
// shows); progress goes to a `ProgressSink` the caller passes, so the run knows nothing of
// the bridge and tests run it whole.
//
// Process-wide state: the ticket store (assistant_update::ticket_store), the active-update
// slot and the operation counter. Neither lock is ever held together with the other, and no
// lock is held across network work.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessalo/base/version.hpp"
#include "tessalo/core/assistant_update/download.hpp"

namespace update_install {

/// The running manager's own version.
inline constexpr std::string_view CURRENT_VERSION = tessalo::kVersion;

/// The self-update as the console sees it (members named as the console reads them).
struct UpdateState {
    std::string update_ticket;
    std::string operation_id;
    std::string state;
    std::string current_version;
    std::string target_version;
    std::vector<std::string> release_notes;
    std::uint64_t file_size = 0;
    std::uint64_t downloaded_bytes = 0;
    std::uint64_t total_bytes = 0;
    std::uint8_t percent = 0;
    std::optional<std::uint64_t> next_auto_check_at;
};

enum class Verdict { ok, failed, busy };

/// One step's outcome: its verdict, the text the user reads, and the state.
struct UpdateOutcome {
    Verdict verdict = Verdict::ok;
    std::string message;
    UpdateState state;
};

/// Receives each progress state. Copyable and callable from any thread; failures to pass
/// it on are the sink's own business.
using ProgressSink = std::function<void(const UpdateState& state)>;

/// The check: an `automatic` one waits for the schedule unless `force`; `force` also shows
/// a snoozed version.
[[nodiscard]] UpdateOutcome check_update(bool automatic, bool force);
/// Postpones one version text for a day.
[[nodiscard]] UpdateOutcome snooze_update(std::string_view version);

/// Runs the update (ticket, policy, fetch and verify again, claim the slot, download,
/// hand-off) on a thread of its own ("assistant-update", 8 MiB stack) and answers when it ends.
[[nodiscard]] UpdateOutcome start_update(const ProgressSink& progress, const std::string& ticket);

[[nodiscard]] UpdateOutcome update_status();
/// Cancels the download of `operation_id` (only while it downloads).
[[nodiscard]] UpdateOutcome cancel_update(std::string_view operation_id);

/// The one self-update running in this process.
struct ActiveOperation {
    std::string operation_id;
    std::shared_ptr<std::atomic<bool>> cancel_flag;
    UpdateState payload;
};

/// Empties the active-update slot.
void clear_active_operation();
/// A copy of the slot's operation, if any (tests and diagnostics).
[[nodiscard]] std::optional<ActiveOperation> active_operation_snapshot();

/// Test seam: the stall limit of the installer download (none: 30 seconds).
void set_download_limits_for_tests(std::optional<assistant_update::DownloadLimits> limits);

}  // namespace update_install
