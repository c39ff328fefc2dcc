#include "manager/commands/assistant_update_commands.hpp"

#include "manager/bridge/events.hpp"

namespace assistant_update_commands {
namespace {

using commands::CommandResult;

std::string_view status_text(update_install::Verdict verdict) {
    switch (verdict) {
        case update_install::Verdict::ok:
            return "ok";
        case update_install::Verdict::failed:
            return "failed";
        case update_install::Verdict::busy:
            return "busy";
    }
    return "failed";
}

/// The envelope with exactly these three parts ("ok", "failed" or "busy").
CommandResult answer_of(const update_install::UpdateOutcome& outcome) {
    return CommandResult{std::string(status_text(outcome.verdict)), outcome.message, answers::to_json(outcome.state)};
}

}  // namespace

CommandResult check_assistant_update(const commands::CheckAssistantUpdateRequest& request) {
    return answer_of(update_install::check_update(request.automatic, request.force));
}

CommandResult snooze_assistant_update(const commands::SnoozeAssistantUpdateRequest& request) {
    return answer_of(update_install::snooze_update(request.version));
}

CommandResult start_assistant_update(const Emit& emit, const commands::StartAssistantUpdateRequest& request) {
    return answer_of(update_install::start_update(emit, request.update_ticket));
}

CommandResult assistant_update_status() { return answer_of(update_install::update_status()); }

CommandResult cancel_assistant_update(const commands::CancelAssistantUpdateRequest& request) {
    return answer_of(update_install::cancel_update(request.operation_id));
}

}  // namespace assistant_update_commands

namespace handlers {
namespace {

/// The application handle's emitter: every listener gets the payload.
void emit_progress(const answers::AssistantUpdatePayload& payload) {
    bridge::emit(assistant_update_commands::PROGRESS_EVENT, answers::to_json(payload));
}

}  // namespace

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
