#pragma once
// Switching the active relay profile: the profile being left receives what Codex and the
// user changed in the live files (back-fill), when those files are its own (written by the
// manager for it, its provider still live: relay_config/backfill.hpp), the edited settings
// are stored, and the new profile is written into the Codex home (or the home is cleared back
// to the official login). A failed write puts back what the switch changed: after a failed
// pure-API check the live files first (journalled beforehand, so that a kill is finished by
// the next start), then the profile's model catalog file, and settings.json its raw bytes
// from before the switch (or it is removed when there was none).
//
// The command layer holds its relay switch lock around every call, so two switches of one
// process never overlap; the switch itself holds the Codex home's lock file, so switches of
// two processes do not either. Before it starts, a switch settles whatever an interrupted
// earlier one left (`recover_interrupted_switch`), and it records its own intent for the
// same purpose: a kill at any step leaves the old pair or the new pair, with settings that
// agree once settled.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tessalo/base/result.hpp"
#include "tessalo/core/relay_config/live_commit.hpp"
#include "tessalo/core/settings/backend_settings.hpp"
#include "tessalo/core/settings_store/settings_store.hpp"

namespace relay_switch {

struct SwitchResult {
    settings::BackendSettings settings;      ///< as stored and read back
    std::optional<std::string> backup_path;  ///< of the live write
    bool configured = false;                 ///< of the Codex home after the write
};

/// The switch, in its fixed order; its errors carry the step's Chinese text outermost. The
/// profile back-filled is the one the stored settings name as active (once an interrupted
/// switch is settled), not the request's `previous_active_relay_id`, which only counts where
/// no settings are stored; a blank one still means "no back-fill". A request whose previous
/// id is not the stored one was built before the last switch: it still switches to its
/// target, but the stored copies of the profiles replace its stale ones.
[[nodiscard]] tessalo::Result<SwitchResult> switch_relay_profile_in_home(const settings_store::SettingsStore& store,
                                                                         const std::filesystem::path& codex_home,
                                                                         settings::BackendSettings settings,
                                                                         std::string_view previous_active_relay_id);

/// The ids of the relay profiles `settings` holds: a write from those settings keeps only
/// their bases (`relay_config::LiveKnownProfiles`).
[[nodiscard]] relay_config::ProfileIds relay_profile_ids(const settings::BackendSettings& settings);

/// Settles a switch that an earlier process did not finish (killed, or its machine went
/// down): first the live commit it may have left half done (finished or rolled back, see
/// tessalo/core/relay_config/live_commit.hpp), then a put-back of the old pair it had begun
/// (finished), then the settings: when that commit was rolled back, the switch had not
/// renamed its pair into place, or it was putting the old pair back, settings.json gets its
/// bytes from before the switch back; otherwise the switch's own settings stay. What Codex wrote
/// into either file since the kill does not change that choice, so the active profile in the
/// settings and the live pair agree. Takes the Codex home's lock. Nothing to do answers
/// false.
[[nodiscard]] tessalo::Result<bool> recover_interrupted_switch(const settings_store::SettingsStore& store,
                                                               const std::filesystem::path& codex_home);

/// The same for a caller that already holds the Codex home's lock (the apply, pure-API,
/// clear and back-fill commands settle before they read or write the live files).
[[nodiscard]] tessalo::Result<bool> recover_interrupted_switch_locked(const settings_store::SettingsStore& store,
                                                                      const std::filesystem::path& codex_home);

/// The Codex home's lock, tried once (the commands on the window's main thread answer a
/// held lock at once), with whatever an interrupted switch or write left settled first: the
/// pair the holder reads or writes is never a mix, and the settings agree with it.
[[nodiscard]] tessalo::Result<relay_config::LiveHomeLock> lock_and_settle(const settings_store::SettingsStore& store,
                                                                         const std::filesystem::path& codex_home);

/// Tests only: runs right before the Codex home is written (after the settings are saved),
/// so a test can make the switch end abnormally there. Empty clears it.
void set_before_home_write_for_tests(std::function<void()> hook);

}  // namespace relay_switch
