#pragma once
// The settings commands (`load_settings`, `save_settings`, `reset_settings`,
// `reset_image_overlay_settings`) and their shared answer payload. Every command storing
// user-edited settings cleans them first (relay_switch/stored_settings).
//
// The `handlers::` rows of command_list.cpp decode the settings and pass the envelope on;
// everything a test needs to reach is here.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "manager/bridge/command_table.hpp"
#include "tessalo/base/result.hpp"
#include "tessalo/core/json/json.hpp"
#include "manager/protocol/answers.hpp"
#include "manager/protocol/command_result.hpp"
#include "tessalo/core/settings/backend_settings.hpp"

namespace commands {

/// The answer payload of the settings commands: {settings, settings_path, user_scripts}.
using answers::SettingsPayload;

/// The loaded settings with the path and the user-script inventory; on a load error the
/// error together with the fallback payload (default settings).
struct PayloadOrError {
    SettingsPayload payload;
    std::optional<tessalo::Error> error;
};
[[nodiscard]] PayloadOrError settings_payload_value();
/// "ok" with `success_message` and the loaded payload, or "failed" with
/// `failure_prefix` + "：" + the load error and the fallback payload.
[[nodiscard]] CommandResult settings_payload(std::string_view success_message, std::string_view failure_prefix);
/// The loaded settings, or the defaults when the load fails (the error dropped).
[[nodiscard]] SettingsPayload fallback_settings_payload();

/// A request (save, switch) that would store over the user's content without saying so.
/// Some stored keys hold the user's own content rather than a preference: the relay and
/// aggregate profiles, the shared common and context texts, and the stored keys (the
/// Stepwise key, the single-relay era's address and key). The record reads a missing key as
/// empty (`relayProfiles` as its one default profile), so a request whose settings object
/// (`raw`) leaves one out would store that over what the user has.
/// None when every such key is present (an explicit empty value clears it), when nothing
/// stored under the left-out ones would be lost, or when the stored settings cannot be
/// read; otherwise the Chinese text of the refusal, naming the keys and what they hold.
[[nodiscard]] std::optional<std::string> refuse_dropped_user_content(const json::Value& raw,
                                                                     const settings::BackendSettings& decoded);

[[nodiscard]] CommandResult load_settings();
[[nodiscard]] CommandResult save_settings(settings::BackendSettings settings);
[[nodiscard]] CommandResult reset_settings();
[[nodiscard]] CommandResult reset_image_overlay_settings();

/// What the reset needs of the credential store: removing the signed-in account's cloud
/// API key. Succeeds when no account is signed in. Replaceable for tests.
using ClearCloudApiKey = std::function<tessalo::Result<void>()>;
/// Replaces the key removal used by `reset_settings`; returns the previous one.
ClearCloudApiKey set_clear_cloud_api_key(ClearCloudApiKey clear);

}  // namespace commands

namespace handlers {

[[nodiscard]] bridge::Answer load_settings(bridge::Call& call);
[[nodiscard]] bridge::Answer save_settings(bridge::Call& call);
[[nodiscard]] bridge::Answer reset_settings(bridge::Call& call);
[[nodiscard]] bridge::Answer reset_image_overlay_settings(bridge::Call& call);

}  // namespace handlers
