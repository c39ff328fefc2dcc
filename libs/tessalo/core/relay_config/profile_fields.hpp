#pragma once
// A relay profile's base URL, key and model, derived from its own Codex texts
// (`configContents`, `authContents`) as TOML and JSON read them; the legacy fields are
// fallbacks only (also for a text that does not parse).

#include <optional>
#include <string>
#include <string_view>

#include "tessalo/base/result.hpp"
#include "tessalo/core/json/json.hpp"
#include "tessalo/core/settings/relay_profile.hpp"

namespace relay_config {

/// Where aggregate and chat-completions profiles point Codex (served by the local proxy).
inline constexpr std::string_view k_local_proxy_base_url = "http://127.0.0.1:57321/v1";
/// The API key of every aggregate profile.
inline constexpr std::string_view k_aggregate_api_key = "local-relay-pool-key";

[[nodiscard]] std::string relay_profile_base_url(const settings::RelayProfile& profile);
[[nodiscard]] std::string relay_profile_api_key(const settings::RelayProfile& profile);
[[nodiscard]] std::string relay_profile_model(const settings::RelayProfile& profile);

/// The trimmed `OPENAI_API_KEY` of an auth.json text, when it is a non-blank string.
[[nodiscard]] std::optional<std::string> codex_auth_api_key(std::string_view auth_text);
/// The active provider's trimmed `base_url`, else the first provider's that has one.
[[nodiscard]] std::optional<std::string> provider_string_from_config(std::string_view config_text);
/// The active provider's trimmed `experimental_bearer_token` (no other provider counts).
[[nodiscard]] tessalo::Result<std::optional<std::string>> experimental_bearer_token_from_config(
    std::string_view config_text);
/// The text without any provider's `experimental_bearer_token`, ending with a line feed.
[[nodiscard]] tessalo::Result<std::string> remove_experimental_bearer_token_from_config(std::string_view config_text);
/// A positive root integer as decimal digits; none when the text does not parse.
[[nodiscard]] std::optional<std::string> root_positive_int_string(std::string_view config_text, std::string_view key);
/// The model first, then every other listed name once (split at line breaks and commas).
[[nodiscard]] std::string merge_model_into_model_list(std::string_view model, std::string_view model_list);
/// The JSON body of the relay test request.
[[nodiscard]] json::Value relay_profile_test_payload(bool chat_completions, std::string_view model);

}  // namespace relay_config
