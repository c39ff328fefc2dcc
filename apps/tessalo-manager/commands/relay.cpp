// The relay commands: thin glue between the bridge and commands/relay_commands (and
// commands/context_commands for the extraction).

#include "commands/relay.hpp"

#include "commands/context_commands.hpp"
#include "protocol/records.hpp"
#include "commands/relay_commands.hpp"

namespace handlers {

std::expected<settings::BackendSettings, std::string> request_settings(bridge::Call& call, const json::Value& raw) {
    auto s = settings::BackendSettings::from_command(raw);
    if (!s) return std::unexpected(call.invalid("request", s.error().message()));
    return std::move(*s);
}

bridge::Answer relay_status(bridge::Call&) { return bridge::answer(commands::relay_status()); }

bridge::Answer apply_relay_injection(bridge::Call&) { return bridge::answer(commands::apply_relay_injection()); }

bridge::Answer apply_pure_api_injection(bridge::Call&) { return bridge::answer(commands::apply_pure_api_injection()); }

bridge::Answer clear_relay_injection(bridge::Call&) { return bridge::answer(commands::clear_relay_injection()); }

bridge::Answer switch_relay_profile(bridge::Call& call) {
    auto request =
        call.arg<commands::RelayProfileSwitchRequest>("request", commands::decode_relay_profile_switch_request);
    if (!request) return bridge::reject(request.error());
    auto s = request_settings(call, request->settings);
    if (!s) return bridge::reject(s.error());
    return bridge::answer(commands::switch_relay_profile(std::move(*s), request->previousActiveRelayId));
}

bridge::Answer read_relay_files(bridge::Call&) { return bridge::answer(commands::read_relay_files()); }

bridge::Answer save_relay_file(bridge::Call& call) {
    auto request = call.arg<commands::SaveRelayFileRequest>("request", commands::decode_save_relay_file_request);
    if (!request) return bridge::reject(request.error());
    return bridge::answer(commands::save_relay_file(request->kind, request->contents));
}

bridge::Answer extract_relay_common_config(bridge::Call& call) {
    auto request = call.arg<commands::ExtractRelayCommonConfigRequest>(
        "request", commands::decode_extract_relay_common_config_request);
    if (!request) return bridge::reject(request.error());
    return bridge::answer(commands::extract_relay_common_config(request->configContents));
}

bridge::Answer backfill_relay_profile_from_live(bridge::Call& call) {
    auto request =
        call.arg<commands::BackfillRelayProfileRequest>("request", commands::decode_backfill_relay_profile_request);
    if (!request) return bridge::reject(request.error());
    auto s = request_settings(call, request->settings);
    if (!s) return bridge::reject(s.error());
    return bridge::answer(commands::backfill_relay_profile_from_live(std::move(*s), request->profileId));
}

}  // namespace handlers
