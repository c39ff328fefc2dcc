#pragma once
// The state the live writer keeps per Codex home in the manager's state folder, and the
// lock that keeps writers of one Codex home apart across processes.
//
// - The base: the config.toml text the manager last wrote into that home (0600, replaced
//   with each live write). What differs between it and the live file was written by the
//   user or by Codex since, and a profile write keeps it (see live_merge.hpp).
// - The base's profile: which relay profile that write was for (none when it was no
//   profile's: the cloud connection, a clear of a relay), with the digest of the base it
//   goes with. It is written and removed with the base, and names a profile only while the
//   base is that digest's: a kill between the two files, or a base of an earlier version
//   without it, names none. The switch back-fills a profile only from its own pair.
// - The profiles' bases: per relay profile written into that home, the state that the
//   profile and the live file last agreed on (live_merge.hpp, `MergeNotes::base`), as one
//   JSON object of TOML texts by profile id. Written with the base; a profile without one is
//   told against the base. A profile deleted from the settings loses its own at the next
//   write from settings (`LiveKnownProfiles`).
// - The journal: written right before the first rename of a live write and removed after
//   the last, it names both temporary files (with the digests of their new texts and of the
//   texts they replace), whether each target existed and the backup folder. A write killed
//   before its journal went leaves it behind; the next live write, the next switch and the
//   manager's start then settle that commit (`recover_live_commit`). Codex may have written
//   either file since, and recovery never puts an older text over a newer one: a file whose
//   temporary is gone was renamed, and whatever it holds now stays; a file whose temporary
//   still waits is renamed only over the text it was meant to replace.
// - The home lock: an advisory flock on ".tessalo-live.lock" in the Codex home, held for a
//   whole switch, apply, pure-API write, clear, back-fill, raw file save, context sync and
//   cloud connection commit, so two writers (in any process) never interleave their steps.
//   Each acquisition opens the file anew, so it also keeps threads apart. The live writer
//   takes it itself when its caller does not hold it, so no write of the pair goes around it.
//   While it is held, the pair is read once (config_text::keep_reads_of): the steps of one
//   command share the first read, and the writer's commit makes the next read a real one.
//
// The files are named by a digest of the Codex home's canonical path.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "tessalo/base/file_lock.hpp"
#include "tessalo/base/result.hpp"

namespace relay_config {

/// The manager's state files for `codex_home`: "<state>/codex-live/<digest>.<suffix>".
[[nodiscard]] std::filesystem::path live_state_file(const std::filesystem::path& codex_home, std::string_view suffix);
[[nodiscard]] std::filesystem::path live_base_path(const std::filesystem::path& codex_home);
[[nodiscard]] std::filesystem::path live_journal_path(const std::filesystem::path& codex_home);

/// The base text, or none when the manager has not written this home yet (or it cannot be
/// read: a base is only a hint).
[[nodiscard]] std::optional<std::string> read_live_base(const std::filesystem::path& codex_home);

/// The profile the base was written for: none when no record names one, or when the record
/// does not go with the base as it is now.
[[nodiscard]] std::optional<std::string> read_live_base_profile(const std::filesystem::path& codex_home);

/// The profiles' bases, by profile id (empty when none can be read: they are only hints).
using ProfileBases = std::map<std::string, std::string, std::less<>>;
[[nodiscard]] ProfileBases read_live_profile_bases(const std::filesystem::path& codex_home);
/// The stored form of `bases` (what `write_live_base` and the journal take).
[[nodiscard]] std::string profile_bases_text(const ProfileBases& bases);
void write_live_profile_bases(const std::filesystem::path& codex_home, const std::string& text);

/// Writes the base, the profiles' bases when given (their stored form) and the record of the
/// base's profile (none removes the record). Failures are not reported: a base is only a
/// hint, and a record that does not go with the base names no profile.
void write_live_base(const std::filesystem::path& codex_home, const std::string& base,
                     const std::optional<std::string>& profile_id,
                     const std::optional<std::string>& profile_bases = std::nullopt);

/// Removes the record of the base's profile (the base then names none).
void forget_live_base_profile(const std::filesystem::path& codex_home);

/// Sets the home's whole base state, as a commit stores its own or a put-back the one taken
/// before a write: `base` written for `profile_id` with the profiles' bases (as
/// `write_live_base`), or, without a base, none: the base and its record go and the profiles'
/// bases are stored as given (their file goes when they hold none), so the home reads again as
/// one the manager has not written. The record goes first, so a kill half way names no profile.
void set_live_base_state(const std::filesystem::path& codex_home, const std::optional<std::string>& base,
                        const std::optional<std::string>& profile_id,
                        const std::optional<std::string>& profile_bases);

/// While alive, `current(codex_home)` on this thread answers `value`: a per-home setting the
/// caller gives the writes it makes. Scopes nest; the innermost for the home counts. `Tag`
/// keeps each kind of scope apart.
template <typename Tag, typename Value = std::optional<std::string>>
class LiveHomeScope {
public:
    LiveHomeScope(const std::filesystem::path& codex_home, Value value);
    ~LiveHomeScope();
    LiveHomeScope(const LiveHomeScope&) = delete;
    LiveHomeScope& operator=(const LiveHomeScope&) = delete;

    /// The value of the innermost scope for `codex_home` on this thread; none (an empty
    /// `Value`) without one.
    [[nodiscard]] static Value current(const std::filesystem::path& codex_home);

private:
    std::string m_key;
};

struct LiveBaseProfileTag;
struct LiveBackfilledTag;

/// While alive, a live write into `codex_home` on this thread that writes a base records it
/// as written for the scope's profile (none: for no profile). The profile writes open one
/// for the profile they write (the apply, the switch, the clear to an official profile); a
/// write outside any records none.
using LiveBaseProfile = LiveHomeScope<LiveBaseProfileTag>;

/// While alive, a write into `codex_home` on this thread takes the live config.toml as it
/// finds it for the base of the scope's profile: the switch opens one for the profile it has
/// just back-filled from that file, so the profile's base is the state they then agreed on.
using LiveBackfilled = LiveHomeScope<LiveBackfilledTag>;

struct LiveKnownProfilesTag;
/// Relay profile ids.
using ProfileIds = std::set<std::string, std::less<>>;

/// While alive, a write into `codex_home` on this thread that stores the profiles' bases
/// keeps only those of the scope's profiles (the ones the settings hold), besides the
/// profile it writes and the one back-filled: the base of a profile deleted from the
/// settings goes with the next write. The switch and the apply commands open one with the
/// settings they write from; without one every base stays.
using LiveKnownProfiles = LiveHomeScope<LiveKnownProfilesTag, std::optional<ProfileIds>>;

/// Drops from `bases` (about to be stored for `codex_home`) those of the profiles that the
/// scopes of `codex_home` on this thread leave out (see `LiveKnownProfiles`).
void forget_unknown_profile_bases(const std::filesystem::path& codex_home, ProfileBases& bases);

/// What a roll-back decided for one file of an unfinished commit. It is written into the
/// journal before anything is undone, so a roll-back killed half way ends the same way: once
/// a temporary file is dropped, its file no longer shows that it was never renamed.
enum class LiveSettle : std::uint8_t {
    undecided,
    put_back,  ///< renamed and untouched since: the old text (or no file) goes back
    drop,      ///< never renamed: its temporary goes, the file stays as it is
    keep,      ///< renamed and written again since (by Codex, the user): it stays
};

/// One file of a live commit, as the journal records it.
struct LiveCommitFile {
    std::string name;  ///< "config.toml" or "auth.json"
    std::string temp;  ///< its temporary sibling's name in the Codex home
    std::string sha256;  ///< of the new text
    bool existed = false;  ///< the target existed before the commit (a roll-back removes it otherwise)
    /// The old file's name inside the backup folder; empty means `name` (the cloud
    /// connection's backups number their files).
    std::string backup_name;
    /// Of the text the commit replaces; empty when the target did not exist, and in the
    /// journals of earlier versions (the backup's copy is compared then).
    std::string old_sha256;
    LiveSettle settle = LiveSettle::undecided;
};

struct LiveCommitJournal {
    std::string codex_home;                ///< for a reader of the file: written from the home it is kept for
    std::optional<std::string> backup;     ///< the backup folder with the old files
    std::optional<LiveCommitFile> auth;     ///< renamed first
    std::optional<LiveCommitFile> config;   ///< renamed second
    /// The next base; none leaves the base as it is (a raw save or a context sync is the
    /// user's own edit, not a profile the manager wrote).
    std::optional<std::string> base;
    /// The profile the next base is written for; none for no profile (and in the journals
    /// of earlier versions).
    std::optional<std::string> base_profile;
    /// The profiles' bases written with the base (their stored form); none leaves them.
    std::optional<std::string> profile_bases;
    /// Without a base: the base goes (`set_live_base_state`, with `profile_bases`). A put-back
    /// to a home the manager had not written leaves it without a base again.
    bool drop_base = false;
};

/// Puts in place the base a commit leaves: `base` for `base_profile` with the profiles'
/// bases, or no base when it drops it; nothing when it leaves the base as it is.
void store_commit_base(const std::filesystem::path& codex_home, const LiveCommitJournal& journal);

[[nodiscard]] tessalo::Result<void> write_live_journal(const std::filesystem::path& codex_home,
                                                       const LiveCommitJournal& journal);
void remove_live_journal(const std::filesystem::path& codex_home);

/// How an unfinished commit was settled: `finished` when config.toml is on the commit's
/// side (its new text, or a later write over it), `rolled_back` when it is on the old side.
/// A switch's settings follow that (relay_switch).
enum class LiveRecovery : std::uint8_t { none, finished, rolled_back };

/// Settles a commit an earlier write left unfinished; none when there is no journal. Each
/// file is in one of four states:
///
/// | temporary | the file holds                              | state                     |
/// |-----------|---------------------------------------------|---------------------------|
/// | waits     | the old text (absent if it had not existed) | pending                   |
/// |           | or the new text                             |                           |
/// | waits     | anything else, or is gone                   | written before its rename |
/// | gone      | the new text                                | renamed                   |
/// | gone      | anything else, or is gone                   | written after its rename  |
///
/// Without a file written before its rename, the commit is finished: pending files are
/// renamed, and the others stay as they are. With one (a later writer worked on the old
/// pair), the commit is rolled back as far as that loses nothing: temporaries are dropped,
/// a renamed file gets its old text back (or goes when it had not existed), and a file
/// written after its rename stays. The commit's texts that do not stay are first copied
/// aside into a new "backups/tessalo-live-<ms>" folder (logged with its path).
///
/// An error means the pair could be neither finished nor put back: writers and switches
/// then stop rather than build on a mixed pair.
[[nodiscard]] tessalo::Result<LiveRecovery> recover_live_commit(const std::filesystem::path& codex_home);

/// While alive, `on_renamed` runs on this thread each time a commit into `codex_home` has
/// renamed its files into place, before the commit's journal goes: a caller that keeps a
/// record of its own beside the commit (the switch, for its settings) notes there that the
/// pair is written, so that a kill after the journal went is told from one before it was
/// written. Its failure is not the commit's.
class LiveCommitWatch {
public:
    LiveCommitWatch(const std::filesystem::path& codex_home, std::function<void()> on_renamed);
    ~LiveCommitWatch();
    LiveCommitWatch(const LiveCommitWatch&) = delete;
    LiveCommitWatch& operator=(const LiveCommitWatch&) = delete;

    /// Runs the watches of `codex_home` on this thread (the commit calls it).
    static void renamed(const std::filesystem::path& codex_home);

private:
    std::string m_key;
    std::function<void()> m_on_renamed;
};

/// The cross-process lock of one Codex home, released when the object goes.
class LiveHomeLock {
public:
    /// The wait of a caller on a worker thread (or a library caller with nothing to freeze).
    static constexpr int k_worker_wait_ms = 30000;
    /// Commands on the window's main thread try once: a held lock answers at once.
    static constexpr int k_try_once = 0;

    /// Waits up to `wait_ms` for the lock; fails with "另一个管理器进程正在修改 Codex 配置，请稍后再试。"
    /// when another holder keeps it that long.
    [[nodiscard]] static tessalo::Result<LiveHomeLock> acquire(const std::filesystem::path& codex_home,
                                                               int wait_ms = k_worker_wait_ms);
    /// The lock, or none when this thread already holds it (an outer step took it): the
    /// writers use it so that every write of the pair runs under the lock.
    [[nodiscard]] static tessalo::Result<std::optional<LiveHomeLock>> acquire_unless_held(
        const std::filesystem::path& codex_home, int wait_ms);
    /// True when this thread holds the lock of `codex_home`.
    [[nodiscard]] static bool held_here(const std::filesystem::path& codex_home);

    LiveHomeLock(LiveHomeLock&& other) noexcept;
    LiveHomeLock& operator=(LiveHomeLock&& other) noexcept;
    LiveHomeLock(const LiveHomeLock&) = delete;
    ~LiveHomeLock();

private:
    void forget();
    LiveHomeLock(tessalo::FileLock lock, std::string key, std::filesystem::path home)
        : m_lock(std::move(lock)), m_key(std::move(key)), m_home(std::move(home)) {}
    tessalo::FileLock m_lock;
    std::string m_key;  ///< the home's state digest while this object holds it; empty once moved from
    std::filesystem::path m_home;
};

}  // namespace relay_config
