#pragma once
// Codex providers of the cc-switch tool, read from its SQLite database (`cc-switch.db` in
// `.cc-switch` of the user's home) without ever writing to it, and turned into
// self-contained pure-API relay profiles.
//
// A provider and a stored profile are the same when their identity keys match: the name
// without a trailing "（ccswitch）"/"(ccswitch)" and the base URL without trailing "/",
// both trimmed and ASCII-lower-cased.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tessalo/base/result.hpp"
#include "tessalo/core/json/json.hpp"
#include "tessalo/core/settings/relay_profile.hpp"

namespace ccs_import {

/// One Codex provider of cc-switch, as the import offers it.
struct CcsProviderImport {
    std::string source_id;
    std::string name;
    std::string base_url;
    std::string api_key;
    std::string protocol;  ///< "responses" or "chatCompletions"
    std::string config_contents;
    std::string auth_contents;
};

/// The suffix every imported profile's name carries.
inline constexpr std::string_view k_name_suffix = "（ccswitch）";

[[nodiscard]] std::filesystem::path default_ccs_db_path();

/// The Codex providers in listing order; a missing database gives none.
[[nodiscard]] tessalo::Result<std::vector<CcsProviderImport>> list_codex_providers_from_db(
    const std::filesystem::path& db_path);
[[nodiscard]] tessalo::Result<std::vector<CcsProviderImport>> list_codex_providers_from_default_db();

/// The profile of a provider; its id ("ccs-" and a slug of the provider's source id) avoids
/// every id in `taken_ids`. A slug too long for the profile's catalog file name is cut and
/// ends with a short hash of the whole source id, so long ids stay apart.
[[nodiscard]] settings::RelayProfile relay_profile_from_ccs(const CcsProviderImport& provider,
                                                            const std::set<std::string>& taken_ids);

[[nodiscard]] std::string ccs_import_key(std::string_view name, std::string_view base_url);
[[nodiscard]] std::string provider_identity_from_ccs(const CcsProviderImport& provider);
[[nodiscard]] std::string imported_provider_identity(const settings::RelayProfile& profile);

/// Appends a profile for every provider not yet among `profiles` (same identity), in
/// listing order, each with an id unused so far; the stored profiles stay as they are.
/// Returns how many were added.
std::size_t append_new_providers(std::vector<settings::RelayProfile>& profiles,
                                 const std::vector<CcsProviderImport>& providers);

/// Row readers.
[[nodiscard]] std::optional<std::string> string_at(const json::Value& object, std::string_view key,
                                                   std::string_view alternative);
[[nodiscard]] std::optional<std::string> extract_base_url(const json::Value& settings);
/// `key` of a Codex config text: as TOML reads it when the text parses (the active
/// provider's, the root's, then the first provider's), else from the first line that sets it.
[[nodiscard]] std::optional<std::string> extract_toml_string_value(std::string_view text, std::string_view key);
[[nodiscard]] bool is_chat_protocol(std::string_view text);

}  // namespace ccs_import
