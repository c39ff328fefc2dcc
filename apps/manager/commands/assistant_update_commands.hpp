#pragma once
// The self-update commands: check, snooze, start (download and hand-off), status, cancel.
// The run itself is core's update_install/self_update; these bodies decode the requests,
// call it and map its outcome and states to the answer and to "assistant-update-progress".
//
// The `handlers::` rows of command_list.cpp pass an `Emit` that sends the event through the
// bridge; the commands take the emitter as an argument, so tests run them whole without the
// bridge.

#include <string_view>

#include "manager/bridge/command_table.hpp"
#include "manager/protocol/answers.hpp"
#include "manager/protocol/command_result.hpp"
#include "manager/protocol/request_records.hpp"
#include "tessalo/core/update_install/self_update.hpp"

namespace assistant_update_commands {

using answers::AssistantUpdatePayload;

/// The event that carries an `AssistantUpdatePayload` to every listener.
inline constexpr std::string_view PROGRESS_EVENT = "assistant-update-progress";

/// Sends one "assistant-update-progress" event (the application handle's emitter). Copyable
/// and callable from any thread; failures to send are the emitter's own business.
using Emit = update_install::ProgressSink;

[[nodiscard]] commands::CommandResult check_assistant_update(const commands::CheckAssistantUpdateRequest& request);
[[nodiscard]] commands::CommandResult snooze_assistant_update(const commands::SnoozeAssistantUpdateRequest& request);
[[nodiscard]] commands::CommandResult start_assistant_update(const Emit& emit,
                                                             const commands::StartAssistantUpdateRequest& request);
[[nodiscard]] commands::CommandResult assistant_update_status();
[[nodiscard]] commands::CommandResult cancel_assistant_update(const commands::CancelAssistantUpdateRequest& request);

using update_install::active_operation_snapshot;
using update_install::clear_active_operation;
using update_install::set_download_limits_for_tests;

}  // namespace assistant_update_commands

namespace handlers {

[[nodiscard]] bridge::Answer check_assistant_update(bridge::Call& call);
[[nodiscard]] bridge::Answer start_assistant_update(bridge::Call& call);
[[nodiscard]] bridge::Answer assistant_update_status(bridge::Call& call);
[[nodiscard]] bridge::Answer cancel_assistant_update(bridge::Call& call);
[[nodiscard]] bridge::Answer snooze_assistant_update(bridge::Call& call);

}  // namespace handlers
