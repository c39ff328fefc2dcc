#pragma once
// The provider doctor: the upstream checks of one relay profile as the user has it in hand
// (its configuration, its model list, one real test request), a summary and the one
// recommendation that follows from them. Nothing here writes a file, changes a setting or
// logs (the profile's key never reaches the log).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tessalo/core/settings/backend_settings.hpp"
#include "tessalo/core/settings/relay_profile.hpp"

namespace provider_doctor {

/// How one check came out; the answer writes "ok", "warning" or "failed".
enum class CheckStatus : std::uint8_t { ok, warning, failed };
[[nodiscard]] std::string_view to_string(CheckStatus status);

/// One check: `id` "config", "models" or "request".
struct Check {
    std::string id;
    std::string title;
    CheckStatus status = CheckStatus::ok;
    std::string detail;
};

struct Diagnosis {
    bool passed = false;    ///< no check failed
    std::string headline;   ///< the short outcome the command's message carries
    std::string profile_name;
    std::string model;
    std::string summary;
    std::string recommendation;
    std::vector<Check> checks;
};

/// The profile's name as the user reads it (trimmed; "未命名供应商" when blank).
[[nodiscard]] std::string profile_label(const settings::RelayProfile& profile);

/// The model a test uses: the profile's `testModel`, else its configured model, else the
/// settings' `relayTestModel` (trimmed; may be empty).
[[nodiscard]] std::string test_model_for(const settings::RelayProfile& profile, const settings::BackendSettings& settings);

/// The one recommendation for a list of checks (first matching rule by priority).
[[nodiscard]] std::string recommendation(const std::vector<Check>& checks);

/// Runs the doctor: an official-login profile, one without a base URL or key and one whose
/// addresses Codex could not use (relay_config::check_relay_profile_urls) stop at the
/// configuration check and send nothing; any other asks the model list, then the request.
[[nodiscard]] Diagnosis diagnose(const settings::RelayProfile& profile, const settings::BackendSettings& settings);

/// A test request's HTTP status that counts as working (below 400).
[[nodiscard]] constexpr bool counts_as_ok(std::uint16_t status) { return status < 400; }

}  // namespace provider_doctor
