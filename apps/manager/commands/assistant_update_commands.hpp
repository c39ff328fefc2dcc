#pragma once
// The self-update commands: check, snooze, start (download and hand-off), status, cancel,
// (the start-up reconcile of a pending update is assistant_update::reconcile_pending_assistant_update).
//
// The `handlers::` rows of command_list.cpp decode the requests and pass an `Emit` that
// sends "assistant-update-progress" through the bridge; the commands take the emitter as an
// argument, so tests run them whole without the bridge.
//
// Process-wide state: the ticket store (assistant_update::ticket_store), the active-update
// slot and the operation counter below. Neither lock is ever held together with the other,
// and no lock is held across network work.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tessalo/core/assistant_update/download.hpp"
#include "tessalo/core/assistant_update/policy.hpp"
#include "tessalo/core/assistant_update/schedule.hpp"
#include "manager/bridge/command_table.hpp"
#include "tessalo/base/result.hpp"
#include "tessalo/base/version.hpp"
#include "manager/protocol/answers.hpp"
#include "manager/protocol/command_result.hpp"
#include "manager/protocol/request_records.hpp"

namespace assistant_update_commands {

using answers::AssistantUpdatePayload;

/// The running manager's own version.
inline constexpr std::string_view CURRENT_VERSION = tessalo::kVersion;
inline constexpr std::string_view UPDATE_PLATFORM = "macos";
inline constexpr std::string_view UPDATE_ARCH = "arm64";
/// The event that carries an `AssistantUpdatePayload` to every listener.
inline constexpr std::string_view PROGRESS_EVENT = "assistant-update-progress";
/// The updater inside the manager's bundle, relative to `<App>.app/Contents`.
inline constexpr std::string_view UPDATER_RELATIVE_PATH = "Helpers/pellory-updater";

/// Sends one "assistant-update-progress" event (the application handle's emitter). Copyable
/// and callable from any thread; failures to send are the emitter's own business.
using Emit = std::function<void(const AssistantUpdatePayload& payload)>;

/// Whole Unix seconds now from platform::Clock (0 before the epoch).
[[nodiscard]] std::uint64_t unix_now();

/// The manager's policy at `now`: the installation id (created when missing) and the
/// bundled values for "macos"/"arm64".
[[nodiscard]] tessalo::Result<assistant_update::AssistantUpdatePolicy> update_policy(std::uint64_t now);
/// The answer payload of a verified check.
[[nodiscard]] AssistantUpdatePayload update_payload(const assistant_update::VerifiedAssistantUpdate& update,
                                                    const assistant_update::AssistantUpdateSchedule& schedule);
/// The envelope with exactly these three parts ("ok", "failed" or "busy").
[[nodiscard]] commands::CommandResult response(std::string status, std::string message, const AssistantUpdatePayload& payload);

/// `check_assistant_update`: schedule gate, fetch, verify, schedule outcome, ticket.
[[nodiscard]] commands::CommandResult check_assistant_update(const commands::CheckAssistantUpdateRequest& request);
/// `snooze_assistant_update`: postpones one version text for a day.
[[nodiscard]] commands::CommandResult snooze_assistant_update(const commands::SnoozeAssistantUpdateRequest& request);

/// `start_assistant_update`: runs `start_assistant_update_inner` on a thread of its own
/// ("assistant-update", 8 MiB stack) and answers when it ends.
[[nodiscard]] commands::CommandResult start_assistant_update(const Emit& emit,
                                                             const commands::StartAssistantUpdateRequest& request);
/// The update run: ticket, policy, fetch and verify again, claim the slot, download, hand-off.
[[nodiscard]] commands::CommandResult start_assistant_update_inner(const Emit& emit,
                                                                   const commands::StartAssistantUpdateRequest& request);
/// The last stage: pending record, hand-off file, updater start (or the disk image opened).
[[nodiscard]] commands::CommandResult hand_off_to_updater(const Emit& emit, const std::string& operation_id,
                                                          std::uint64_t start_time,
                                                          const assistant_update::VerifiedAssistantUpdate& update,
                                                          const std::filesystem::path& installer_path);
/// Waits for the updater (pid) to exit; a failure empties the slot and sends one "failed"
/// event with the installing payload's version fields.
void wait_for_updater(pid_t updater, Emit emit, AssistantUpdatePayload installing);

/// `assistant_update_status` and `cancel_assistant_update`.
[[nodiscard]] commands::CommandResult assistant_update_status();
[[nodiscard]] commands::CommandResult cancel_assistant_update(const commands::CancelAssistantUpdateRequest& request);

/// The one self-update running in this process.
struct ActiveOperation {
    std::string operation_id;
    std::shared_ptr<std::atomic<bool>> cancel_flag;
    AssistantUpdatePayload payload;
};

/// Empties the active-update slot.
void clear_active_operation();
/// A copy of the slot's operation, if any (tests and diagnostics).
[[nodiscard]] std::optional<ActiveOperation> active_operation_snapshot();

/// Test seam: the stall limit of the installer download (none: 30 seconds).
void set_download_limits_for_tests(std::optional<assistant_update::DownloadLimits> limits);

}  // namespace assistant_update_commands

namespace handlers {

[[nodiscard]] bridge::Answer check_assistant_update(bridge::Call& call);
[[nodiscard]] bridge::Answer start_assistant_update(bridge::Call& call);
[[nodiscard]] bridge::Answer assistant_update_status(bridge::Call& call);
[[nodiscard]] bridge::Answer cancel_assistant_update(bridge::Call& call);
[[nodiscard]] bridge::Answer snooze_assistant_update(bridge::Call& call);

}  // namespace handlers
