#pragma once
// The upstream checks of one relay profile as the user has it in hand: its model list, one
// real test request, and the provider doctor that runs both. Nothing here writes a file,
// changes a setting or logs (the profile's key never reaches the log).
// The `handlers::` rows of command_list.cpp decode the `profile` and pass the envelope on.

#include <string>
#include <vector>

#include "manager/bridge/command_table.hpp"
#include "manager/protocol/answers.hpp"
#include "manager/protocol/command_result.hpp"
#include "tessalo/core/settings/backend_settings.hpp"
#include "tessalo/core/settings/relay_profile.hpp"

namespace commands {

/// `fetch_relay_profile_models`: payload {models, endpoint}.
[[nodiscard]] CommandResult fetch_relay_profile_models(const settings::RelayProfile& profile);
/// `test_relay_profile`: payload {httpStatus, endpoint, responsePreview}.
[[nodiscard]] CommandResult test_relay_profile(const settings::RelayProfile& profile);
/// `diagnose_relay_profile`: payload {profileName, model, summary, recommendation, checks}.
[[nodiscard]] CommandResult diagnose_relay_profile(const settings::RelayProfile& profile);

/// The one recommendation for a list of checks (first matching rule by priority).
[[nodiscard]] std::string provider_doctor_recommendation(const std::vector<answers::ProviderDoctorCheck>& checks);

/// The model a test uses: the profile's `testModel`, else its configured model, else the
/// settings' `relayTestModel` (trimmed; may be empty).
[[nodiscard]] std::string relay_test_model_for(const settings::RelayProfile& profile,
                                               const settings::BackendSettings& settings);

}  // namespace commands

namespace handlers {

[[nodiscard]] bridge::Answer fetch_relay_profile_models(bridge::Call& call);
[[nodiscard]] bridge::Answer diagnose_relay_profile(bridge::Call& call);
[[nodiscard]] bridge::Answer test_relay_profile(bridge::Call& call);

}  // namespace handlers
