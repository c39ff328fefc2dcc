#pragma once
// Completing a relay profile's own config.toml text into a provider table Codex can use,
// and taking the API key out of an auth.json text. The profile write uses both; the
// settings store uses them, without writing, when it normalises profiles for storage.

#include <string>
#include <string_view>

#include "tessalo/base/result.hpp"
#include "tessalo/core/settings/relay_profile.hpp"
#include "tessalo/core/toml_edit/toml_edit.hpp"

namespace relay_config {

/// Codex's own provider ids and the legacy ids this system removes; never written.
[[nodiscard]] bool is_reserved_provider_id(std::string_view id);
/// The active provider id; "custom" when there is none or it is a reserved id.
[[nodiscard]] std::string active_or_default_provider_id(toml_edit::Document& doc);
/// Sets the root `model_provider` to the string `id` (a new key goes after the root keys).
void set_provider_id(toml_edit::Document& doc, std::string_view id);

/// The profile's configuration completed: provider id, model, only the active provider's
/// table with name, wire_api, requires_openai_auth, base_url and (except pure API) the
/// bearer token; the legacy tables and `tessalo_chat_base_url` removed.
[[nodiscard]] tessalo::Result<std::string> complete_relay_profile_config(const settings::RelayProfile& profile);

/// The auth.json text without `OPENAI_API_KEY` (the last member takes its place): blank
/// stays empty, an object left empty gives the empty text, else two-space JSON and "\n".
[[nodiscard]] tessalo::Result<std::string> remove_openai_api_key_from_auth_contents(std::string_view auth);

}  // namespace relay_config
