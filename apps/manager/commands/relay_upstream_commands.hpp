#pragma once
// The upstream checks of one relay profile as the user has it in hand: its model list, one
// real test request, and the provider doctor (core's provider_doctor) that runs both.
// Nothing here writes a file, changes a setting or logs (the profile's key never reaches the
// log). The `handlers::` rows of command_list.cpp decode the `profile` and pass the envelope on.

#include "manager/bridge/command_table.hpp"
#include "manager/protocol/command_result.hpp"
#include "tessalo/core/settings/relay_profile.hpp"

namespace commands {

/// `fetch_relay_profile_models`: payload {models, endpoint}.
[[nodiscard]] CommandResult fetch_relay_profile_models(const settings::RelayProfile& profile);
/// `test_relay_profile`: payload {httpStatus, endpoint, responsePreview}.
[[nodiscard]] CommandResult test_relay_profile(const settings::RelayProfile& profile);
/// `diagnose_relay_profile`: payload {profileName, model, summary, recommendation, checks}.
[[nodiscard]] CommandResult diagnose_relay_profile(const settings::RelayProfile& profile);

}  // namespace commands

namespace handlers {

[[nodiscard]] bridge::Answer fetch_relay_profile_models(bridge::Call& call);
[[nodiscard]] bridge::Answer diagnose_relay_profile(bridge::Call& call);
[[nodiscard]] bridge::Answer test_relay_profile(bridge::Call& call);

}  // namespace handlers
