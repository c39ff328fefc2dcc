// The self-update commands: decode the request, run the command in
// commands/assistant_update_commands (libs/tessalo-core), answer. Progress reaches the
// console as "assistant-update-progress" events through the bridge.

#include "commands/assistant_update.hpp"

#include "bridge/events.hpp"
#include "commands/assistant_update_commands.hpp"
#include "protocol/records.hpp"

namespace {

/// The application handle's emitter: every listener gets the payload.
void emit_progress(const answers::AssistantUpdatePayload& payload) {
    bridge::emit(assistant_update_commands::PROGRESS_EVENT, answers::to_json(payload));
}

}  // namespace

namespace handlers {

bridge::Answer check_assistant_update(bridge::Call& call) {
    auto request = call.arg<commands::CheckAssistantUpdateRequest>("request", commands::decode_check_assistant_update_request);
    if (!request) return bridge::reject(request.error());
    return bridge::answer(assistant_update_commands::check_assistant_update(*request));
}

bridge::Answer start_assistant_update(bridge::Call& call) {
    auto request = call.arg<commands::StartAssistantUpdateRequest>("request", commands::decode_start_assistant_update_request);
    if (!request) return bridge::reject(request.error());
    return bridge::answer(assistant_update_commands::start_assistant_update(emit_progress, *request));
}

bridge::Answer assistant_update_status(bridge::Call&) {
    return bridge::answer(assistant_update_commands::assistant_update_status());
}

bridge::Answer cancel_assistant_update(bridge::Call& call) {
    auto request = call.arg<commands::CancelAssistantUpdateRequest>("request", commands::decode_cancel_assistant_update_request);
    if (!request) return bridge::reject(request.error());
    return bridge::answer(assistant_update_commands::cancel_assistant_update(*request));
}

bridge::Answer snooze_assistant_update(bridge::Call& call) {
    auto request = call.arg<commands::SnoozeAssistantUpdateRequest>("request", commands::decode_snooze_assistant_update_request);
    if (!request) return bridge::reject(request.error());
    return bridge::answer(assistant_update_commands::snooze_assistant_update(*request));
}

}  // namespace handlers
