// The context entry commands: thin glue between the bridge and commands/context_commands.

#include "commands/context_entries.hpp"

#include "commands/context_commands.hpp"
#include "protocol/records.hpp"
#include "commands/relay.hpp"

namespace handlers {

bridge::Answer list_context_entries(bridge::Call& call) {
    auto request = call.arg<commands::ContextSettingsRequest>("request", commands::decode_context_settings_request);
    if (!request) return bridge::reject(request.error());
    auto s = request_settings(call, request->settings);
    if (!s) return bridge::reject(s.error());
    return bridge::answer(commands::list_context_entries(std::move(*s)));
}

bridge::Answer upsert_context_entry(bridge::Call& call) {
    auto request = call.arg<commands::ContextEntryRequest>("request", commands::decode_context_entry_request);
    if (!request) return bridge::reject(request.error());
    auto s = request_settings(call, request->settings);
    if (!s) return bridge::reject(s.error());
    return bridge::answer(commands::upsert_context_entry(std::move(*s), request->kind, request->id, request->tomlBody));
}

bridge::Answer delete_context_entry(bridge::Call& call) {
    auto request = call.arg<commands::ContextDeleteRequest>("request", commands::decode_context_delete_request);
    if (!request) return bridge::reject(request.error());
    auto s = request_settings(call, request->settings);
    if (!s) return bridge::reject(s.error());
    return bridge::answer(commands::delete_context_entry(std::move(*s), request->kind, request->id));
}

bridge::Answer read_live_context_entries(bridge::Call&) { return bridge::answer(commands::read_live_context_entries()); }

bridge::Answer sync_live_context_entries(bridge::Call& call) {
    auto request = call.arg<commands::ContextSettingsRequest>("request", commands::decode_context_settings_request);
    if (!request) return bridge::reject(request.error());
    auto s = request_settings(call, request->settings);
    if (!s) return bridge::reject(s.error());
    return bridge::answer(commands::sync_live_context_entries(*s));
}

}  // namespace handlers
