#pragma once
// The one writer of Codex's live files (config.toml and auth.json in the Codex home): the
// relay apply, pure-API write, clear and switch, the raw file save, the context sync and the
// cloud connection's commit all end in `commit_live_pair`, under the home's lock
// (live_commit.hpp); scripts/check-live-writers fails on a writer elsewhere.
//
// The two files are treated as one transaction: the old bytes are copied into a
// "backups/tessalo-live-<ms>" folder first, auth.json is replaced before config.toml, and
// when the config.toml replace fails both files are put back from a snapshot taken just
// before writing. The writer never removes anything it did not write. Both files may hold
// secrets (API keys, login tokens): new files are 0600 and backup folders 0700.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tessalo/base/result.hpp"
#include "tessalo/core/relay_config/live_commit.hpp"

namespace relay_config {

/// The base a write leaves for the next merge (see `LivePairWrite::base` for the rule).
struct NextBase {
    enum class Kind : std::uint8_t {
        written,  ///< the config.toml written is all the manager's meaning (a raw save)
        given,    ///< `text`: what a merge decided for the manager's entries
        kept,     ///< the old base stays (a clear decides nothing but taking its own out); the text written without one
    };
    Kind kind = Kind::written;
    std::string text;
    /// The profiles' bases to store with it (their stored form, live_commit.hpp); none leaves them.
    std::optional<std::string> profile_bases;
};

/// Snapshot, backup, then `write_codex_live_atomic_with_backup`. Returns the backup
/// folder's path text, or none when neither live file existed.
[[nodiscard]] tessalo::Result<std::optional<std::string>> write_codex_live_atomic(
    const std::filesystem::path& codex_home, std::string_view config_text, std::optional<std::string_view> auth_text,
    const NextBase& base = {});

/// Writes the live files with the given backup (or one made here when none is given):
/// carries the live `marketplaces` entries the new text lacks over, registers Codex's
/// cached curated marketplace, validates both texts, then replaces auth.json (when given)
/// and config.toml, restoring both when the second replace fails.
[[nodiscard]] tessalo::Result<std::optional<std::string>> write_codex_live_atomic_with_backup(
    const std::filesystem::path& codex_home, std::string_view config_text, std::optional<std::string_view> auth_text,
    std::optional<std::string> backup, const NextBase& base = {});

/// One journalled write of the live pair (see `commit_live_pair`).
struct LivePairWrite {
    std::optional<std::string_view> config;  ///< the new config.toml; none leaves it as it is
    std::optional<std::string_view> auth;    ///< the new auth.json; none leaves it as it is
    /// The folder holding the old files; none: one is made from the pair as found.
    std::optional<std::string> backup;
    /// The names of the old files inside `backup` when they are not "config.toml" and "auth.json".
    std::string config_backup_name;
    std::string auth_backup_name;
    /// The next base; none leaves the base as it is.
    ///
    /// The base is never simply the file written: the next merge reads "the live entry
    /// differs from the base" as "someone else (the user, Codex) changed it since", and such
    /// an entry stays as the live file has it. A merged write stores the base the merge
    /// decided (the rule at `MergeNotes::base`) for the profile it writes, and moves the
    /// other profiles' bases and the home's base by the entries it changed. A clear keeps the old base
    /// (it takes only the manager's provider entries out, which the next text decides
    /// anyway); a write of a whole text the manager was given (a raw save, a restore of a
    /// snapshot with its own base) stores that text. A base is TOML text read by its data
    /// alone, so bases stored by earlier versions (the merged file) read as they are.
    std::optional<std::string> base;
    /// The profile the next base is written for (live_commit.hpp); none: no profile's.
    std::optional<std::string> base_profile;
    /// The profiles' bases, stored with the base (their stored form); none leaves them.
    std::optional<std::string> profile_bases;
    /// Without a base: the base and its record go, and the profiles' bases are stored as
    /// given (`set_live_base_state`). A put-back to a home the manager had not written sets it, so
    /// that the next write is the first one again.
    bool drop_base = false;
    /// Runs on the pair as found, under the lock and right before the commit; its failure
    /// ends the write with nothing written.
    std::function<tessalo::Result<void>(const std::optional<std::string>& config,
                                        const std::optional<std::string>& auth)>
        check;
};

/// The one commit of config.toml and auth.json in a Codex home: under the home's lock (taken
/// here with `wait_ms` when this thread does not hold it), after settling what an
/// interrupted commit left, the given texts are written byte for byte into temporary
/// siblings, the journal naming them is written, then auth.json and config.toml are renamed
/// into place, and the base and the journal follow (live_commit.hpp). No other code writes
/// either file. Answers the backup folder.
[[nodiscard]] tessalo::Result<std::optional<std::string>> commit_live_pair(const std::filesystem::path& codex_home,
                                                                           const LivePairWrite& write,
                                                                           int wait_ms = LiveHomeLock::k_try_once);

/// Puts a pair taken earlier back through the commit (an absent file is removed after it),
/// with the base state taken with it: `base` as the base, written for `base_profile`, and the
/// profiles' bases as they were (their stored form, when given). Without a base there was
/// none: the base and its record go (a failed write's base never outlives its put-back).
[[nodiscard]] tessalo::Result<void> restore_live_pair(const std::filesystem::path& codex_home,
                                                      const std::optional<std::string>& config,
                                                      const std::optional<std::string>& auth,
                                                      const std::optional<std::string>& base,
                                                      const std::optional<std::string>& base_profile = std::nullopt,
                                                      const std::optional<std::string>& profile_bases = std::nullopt);

/// Copies the present snapshots into a new private folder "backups/tessalo-live-<ms>"
/// (a second backup in the same millisecond gets "-1", "-2", ... appended). None when
/// both are absent, without touching the disk. The folder is filled under a hidden
/// ".partial" name (each copy through a temporary sibling, fsync and rename) and renamed
/// into place when complete, so a kill leaves it whole or absent; a linked `backups`
/// folder is refused.
[[nodiscard]] tessalo::Result<std::optional<std::string>> create_live_backup(const std::filesystem::path& codex_home,
                                                                             const std::optional<std::string>& config,
                                                                             const std::optional<std::string>& auth);

/// Removes the temporary siblings of `config.toml` and `auth.json` that a killed write left
/// in the Codex home (they may hold keys). Only those whose lock can be taken go: a write
/// still running (in any process) holds its temporary file's lock. Every live write runs it.
void remove_stale_live_temps(const std::filesystem::path& codex_home);

/// Bytes: the file is replaced with them (0600); absent: the file is removed (already
/// missing counts as success).
[[nodiscard]] tessalo::Result<void> restore_optional_file(const std::filesystem::path& path,
                                                          const std::optional<std::string>& bytes);

}  // namespace relay_config
