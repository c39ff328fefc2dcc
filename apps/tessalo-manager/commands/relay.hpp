#pragma once
// The relay injection commands: status, apply, pure API, clear, switch, back-fill, read and
// save of the live files, and the common-configuration extraction.
// Bodies of this family's rows in commands/command_list.cpp.

#include <expected>
#include <string>

#include "bridge/command_table.hpp"
#include "settings/backend_settings.hpp"

namespace handlers {

/// The settings inside a relay or context request, decoded by the settings record's own
/// rules; a failure is the same rejection as a request that does not decode.
[[nodiscard]] std::expected<settings::BackendSettings, std::string> request_settings(bridge::Call& call,
                                                                                     const json::Value& raw);

[[nodiscard]] bridge::Answer relay_status(bridge::Call& call);
[[nodiscard]] bridge::Answer apply_relay_injection(bridge::Call& call);
[[nodiscard]] bridge::Answer apply_pure_api_injection(bridge::Call& call);
[[nodiscard]] bridge::Answer clear_relay_injection(bridge::Call& call);
[[nodiscard]] bridge::Answer switch_relay_profile(bridge::Call& call);
[[nodiscard]] bridge::Answer read_relay_files(bridge::Call& call);
[[nodiscard]] bridge::Answer save_relay_file(bridge::Call& call);
[[nodiscard]] bridge::Answer extract_relay_common_config(bridge::Call& call);
[[nodiscard]] bridge::Answer backfill_relay_profile_from_live(bridge::Call& call);

}  // namespace handlers
