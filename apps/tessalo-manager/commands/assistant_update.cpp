// The self-update commands: decode the request, run the command in
// commands/assistant_update_commands, answer. Progress reaches the console as
// "assistant-update-progress" events through the bridge.

#include "bridge/command_table.hpp"
#include "bridge/events.hpp"
#include "commands/assistant_update_commands.hpp"
#include "commands/records.hpp"

namespace {

template <class T>
tessalo::Result<T> to_result(commands::Decoded<T> decoded) {
    if (!decoded) return tessalo::fail(std::move(decoded.error()));
    return std::move(*decoded);
}

/// The application handle's emitter: every listener gets the payload.
void emit_progress(const answers::AssistantUpdatePayload& payload) {
    bridge::emit(assistant_update_commands::PROGRESS_EVENT, answers::to_json(payload));
}

bridge::Answer check(bridge::Call& call) {
    auto request = call.arg<commands::CheckAssistantUpdateRequest>(
        "request", [](const json::Value& v) { return to_result(commands::decode_check_assistant_update_request(v)); });
    if (!request) return bridge::reject(request.error());
    return bridge::answer(assistant_update_commands::check_assistant_update(*request));
}

bridge::Answer status(bridge::Call&) { return bridge::answer(assistant_update_commands::assistant_update_status()); }

bridge::Answer snooze(bridge::Call& call) {
    auto request = call.arg<commands::SnoozeAssistantUpdateRequest>(
        "request", [](const json::Value& v) { return to_result(commands::decode_snooze_assistant_update_request(v)); });
    if (!request) return bridge::reject(request.error());
    return bridge::answer(assistant_update_commands::snooze_assistant_update(*request));
}

bridge::Answer cancel(bridge::Call& call) {
    auto request = call.arg<commands::CancelAssistantUpdateRequest>(
        "request", [](const json::Value& v) { return to_result(commands::decode_cancel_assistant_update_request(v)); });
    if (!request) return bridge::reject(request.error());
    return bridge::answer(assistant_update_commands::cancel_assistant_update(*request));
}

bridge::Answer start(bridge::Call& call) {
    auto request = call.arg<commands::StartAssistantUpdateRequest>(
        "request", [](const json::Value& v) { return to_result(commands::decode_start_assistant_update_request(v)); });
    if (!request) return bridge::reject(request.error());
    return bridge::answer(assistant_update_commands::start_assistant_update(emit_progress, *request));
}

const bridge::Registrar registrar{{
    {"check_assistant_update", bridge::Exec::async, check},
    {"assistant_update_status", bridge::Exec::sync, status},
    {"snooze_assistant_update", bridge::Exec::sync, snooze},
    {"cancel_assistant_update", bridge::Exec::sync, cancel},
    {"start_assistant_update", bridge::Exec::async, start},
}};

}  // namespace
