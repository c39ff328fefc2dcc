#pragma once
// Back-fill: the live config.toml and auth.json copied back into the profile that was in
// force, so that its next write restores what was really in use (the switch runs it for the
// profile it leaves; the `backfill_relay_profile_from_live` command on request).

#include <filesystem>
#include <optional>
#include <string_view>

#include "tessalo/base/result.hpp"
#include "tessalo/core/settings/relay_profile.hpp"
#include "tessalo/core/toml_edit/toml_edit.hpp"

namespace relay_config {

/// Reads the live files into `profile` (changed in place, even on failure: the caller then
/// drops it): `configContents` from the live config.toml (with `shared` stripped when the
/// profile uses the common configuration, its provider named as before when the pure-API
/// write had named it "custom", the live line endings and byte-order mark kept),
/// `authContents` from auth.json, the bearer token moved into auth.json form, the relay
/// mode inferred, and the context limits and model picked up. Writes nothing.
[[nodiscard]] tessalo::Result<void> backfill_relay_profile_from_home_with_common(const std::filesystem::path& codex_home,
                                                                                 settings::RelayProfile& profile,
                                                                                 std::string_view shared);

/// Why the live pair is not `profile`'s own, or none when it is: the manager's last write
/// into this home (live_commit.hpp's base and its profile) was for that profile, and the
/// live provider is still the one that write put there (the same root `model_provider`, or
/// none, with a table under it as there was one, whatever form the file writes it in). What
/// the user or Codex changed besides, that provider's values included, is the profile's.
/// The official profile without the mixed key writes no provider: a live file that names
/// none is its own, whoever wrote it (the user's login with Codex's own provider). The
/// reasons are ids for the log: "not_written_for_profile" (no write named a profile, or it
/// named another), "provider_changed", "config_unreadable".
[[nodiscard]] std::optional<std::string_view> live_pair_not_own_reason(const std::filesystem::path& codex_home,
                                                                       const settings::RelayProfile& profile);

/// The back-fill above, only from the profile's own pair: otherwise the profile stays as it
/// is, and the skip is logged ("relay.backfill_skipped" with the profile's id and the
/// reason). True when it was back-filled.
[[nodiscard]] tessalo::Result<bool> backfill_relay_profile_from_own_pair(const std::filesystem::path& codex_home,
                                                                       settings::RelayProfile& profile,
                                                                       std::string_view shared);

/// True when `model_providers` is a table with an entry under `id`.
[[nodiscard]] bool provider_table_exists(toml_edit::Document& doc, std::string_view id);
/// Moves the entry of `model_providers` under `from` to `to` (an empty table stands in for
/// a missing one); nothing when the ids are equal or `model_providers` is not a table.
void rename_provider_table(toml_edit::Document& doc, std::string_view from, std::string_view to);
/// Every `[profiles.<name>]` table whose `model_provider` is `from` names `to` instead.
void rewrite_profile_provider_refs(toml_edit::Document& doc, std::string_view from, std::string_view to);

}  // namespace relay_config
