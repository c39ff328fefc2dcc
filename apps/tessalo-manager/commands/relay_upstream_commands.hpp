#pragma once
// The upstream checks of one relay profile as the user has it in hand: its model list, one
// real test request, and the provider doctor that runs both. Nothing here writes a file,
// changes a setting or logs (the profile's key never reaches the log).
//
// The bridge glue lives in apps/tessalo-manager/commands/relay_upstream.cpp.

#include <string>
#include <vector>

#include "protocol/answers.hpp"
#include "protocol/command_result.hpp"
#include "settings/backend_settings.hpp"
#include "settings/relay_profile.hpp"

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
