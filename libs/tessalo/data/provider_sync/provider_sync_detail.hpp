#pragma once
// The steps of a provider sync run, shared by its sources and reached by its tests.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <utility>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tessalo/base/file_lock.hpp"
#include "tessalo/base/result.hpp"
#include "tessalo/data/provider_sync/provider_sync.hpp"
#include "tessalo/data/rollout/json_stream.hpp"

namespace provider_sync::detail {

/// The message of a read or write that is skipped rather than failing the run: permission
/// denied, or the raw codes 32 and 33 (the sharing and lock violations of Windows).
[[nodiscard]] bool is_locked_error(int err);

// ---- Rollout lines ---------------------------------------------------------------------

/// What one line turned out to be.
struct LineInfo {
    bool session_meta = false;  ///< an object of type "session_meta" with an object payload
    std::optional<std::string> id;
    std::optional<std::string> cwd;  ///< the payload's "cwd" string as written
    std::string provider;            ///< payload "model_provider", or "(missing)"
};

/// The rewritten content of one line (without its line end), or none when the line stays
/// as it is. `info` tells whether it was a session_meta record and what it held.
[[nodiscard]] std::optional<std::string> rewrite_line(std::string_view content, std::string_view target,
                                                      LineInfo& info);

/// Pieces of the rollout reads, and the longest line held whole: a longer one (an inline
/// image, a tool's output, a session_meta record with long instructions) is walked in
/// pieces and never held, so memory stays bounded whatever the line length.
inline constexpr std::size_t LINE_PIECE = std::size_t{1} << 20;
inline constexpr std::size_t HELD_LINE = std::size_t{4} << 20;

/// What a line too long to hold tells, gathered piece by piece: its UTF-8 validity, the
/// words the scan looks for, and whether it may be a session_meta record at all.
class LongLine {
public:
    /// Adds the next piece; false for ill-formed UTF-8.
    [[nodiscard]] bool add(std::string_view piece);
    /// False when the line ended inside a UTF-8 sequence.
    [[nodiscard]] bool complete() const { return m_carry.empty(); }
    [[nodiscard]] bool may_be_session_meta() const { return m_may_be_meta; }
    [[nodiscard]] bool user_event() const { return m_user_event; }
    [[nodiscard]] bool encrypted() const { return m_encrypted; }

private:
    bool m_may_be_meta = false;
    bool m_user_event = false;
    bool m_encrypted = false;
    std::string m_carry;  ///< an unfinished UTF-8 sequence
    std::string m_tail;   ///< the last bytes seen, so a word cut between pieces is found
};

/// The result of rewriting a whole text (for small texts and tests).
struct RolloutRewrite {
    std::string text;
    std::vector<std::string> providers;
    std::vector<std::string> session_meta_lines;
    std::optional<std::string> session_id;
    std::optional<std::string> cwd;
    std::size_t session_meta_count = 0;
    bool changed = false;
};
[[nodiscard]] RolloutRewrite rewrite_rollout(std::string_view text, std::string_view target);

/// A session_meta record up to this length is parsed whole and written again as compact
/// JSON. A longer one is spliced: a streamed scan finds its payload's `model_provider` value,
/// which alone is replaced (or added as the payload's last member), every other byte copied,
/// so that no copy of the line is ever held whatever its length.
///
/// One verdict on both sides for a record holding a number too large for a double
/// (`"n":1e400`): it is a session_meta record, and it is spliced whatever its length. Codex
/// reads such a record (the number lies in a member it passes over), lists its session and
/// filters it by its `model_provider` (seen with Codex 0.169), so leaving it out would hide the session after a
/// switch; and no double holds the number, so writing the record again from a parse could
/// only change it, which a relabel must never do. The whole-line path hands such a record,
/// refused by the strict reader for that number alone, to the splice.
inline constexpr std::size_t PARSED_META = std::size_t{64} << 10;
/// The longest `id`, `cwd` or `model_provider` text a spliced record keeps; a longer one is
/// taken as absent (a provider then reads "(missing)" and is replaced).
inline constexpr std::size_t MAX_META_TEXT = std::size_t{64} << 10;

/// Where one session_meta line's content (its line end left out) lies in its file: the
/// backup reads it from there, so no line is held for the run.
struct MetaLine {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

/// One rollout file that holds at least one session_meta record, as the scan found it. The
/// file's text is not kept: the write step streams it again.
struct SessionChange {
    std::filesystem::path path;
    std::vector<MetaLine> session_meta_lines;
    std::optional<std::string> session_id;
    std::optional<std::string> cwd;  ///< desktop form
    std::optional<struct timespec> mtime;
    /// The file as scanned: the write step takes its fast path only while these still hold.
    std::uint64_t size = 0;
    dev_t dev = 0;
    ino_t ino = 0;
    /// The records to rewrite: byte offset and length of each line's content, and its new
    /// content, in file order.
    struct Edit {
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
        std::string replacement;
    };
    std::vector<Edit> edits;
    bool has_user_event = false;
    bool has_encrypted_content = false;
    std::vector<std::string> providers;
    bool changed = false;
};

/// What one line is and the edits that re-label it (absolute offsets, in order; none when
/// it already names the target or is no session_meta record).
struct LinePlan {
    LineInfo info;
    std::vector<SessionChange::Edit> edits;
};

/// The streamed look at a session_meta line too long to parse whole: fed the line's bytes
/// in pieces (its line end may come along), it finds the record's top-level "type" and
/// "payload" and the payload's "model_provider", "id" and "cwd" members, holding none of the
/// line. It accepts what the whole-line path accepts, except that a repeated key is refused
/// only where it matters (those five names at their level), not deeper inside the record.
class MetaSplicer final : private rollout::JsonEvents {
public:
    /// `offset`: the line's first byte in the file. `checked`: the caller checks the line's
    /// UTF-8 itself, so the strings inside are not checked again.
    MetaSplicer(std::string_view target, std::uint64_t offset, bool checked = false);
    MetaSplicer(const MetaSplicer&) = delete;
    MetaSplicer& operator=(const MetaSplicer&) = delete;

    /// The next bytes of the line; false once it cannot be a session_meta record.
    bool feed(std::string_view piece);
    /// The line ended: its plan (`info.session_meta` false when it is not such a record).
    [[nodiscard]] LinePlan finish();

private:
    enum class Member : std::uint8_t { other, type, payload, provider, id, cwd };

    void begin_container(bool object) override;
    void end_container(bool object) override;
    void begin_string(bool key) override;
    void string_chunk(std::string_view decoded) override;
    void end_string() override;
    void scalar() override;

    /// A value begins at the current depth.
    void value_begins(bool is_string, bool is_object, bool is_container);
    /// Advances over the provider's scalar value within the current piece from `at`.
    void scan_scalar(std::size_t at);
    void seen(Member member);

    std::string m_target;
    std::uint64_t m_base;
    rollout::JsonPushParser m_parser;
    std::string_view m_piece;
    std::uint64_t m_piece_at = 0;  ///< offset of `m_piece` within the line
    int m_depth = 0;
    bool m_bad = false;
    bool m_top_object = false;
    bool m_in_payload = false;     ///< the payload object is open (its members are at depth 2)
    bool m_payload_object = false;
    std::uint64_t m_payload_close = 0;
    std::size_t m_payload_members = 0;
    // The key being read and what the value after it is for.
    bool m_reading_key = false;
    std::string m_key;
    Member m_next = Member::other;
    // The string value being kept.
    Member m_capturing = Member::other;
    std::string m_text;
    bool m_text_long = false;
    unsigned m_seen = 0;  ///< a bit per member met
    bool m_is_meta = false;
    bool m_provider_seen = false;
    bool m_provider_string = false;
    std::string m_provider;
    std::uint64_t m_provider_start = 0;
    std::uint64_t m_provider_end = 0;
    int m_provider_container = 0;  ///< the depth inside a container provider value, 0 when none
    bool m_in_scalar = false;      ///< the provider's scalar value runs on past the piece
    std::optional<std::string> m_id;
    std::optional<std::string> m_cwd;
};

/// How one line of a rollout file is re-labelled: a line up to `PARSED_META` through
/// `rewrite_line` (one edit for the whole content), a longer one that may be a session_meta
/// record through `MetaSplicer`. `content` is the line without its end, at `offset`.
[[nodiscard]] LinePlan plan_line(std::string_view content, std::uint64_t offset, std::string_view target);

/// `MetaSplicer` over the bytes [offset, offset + length) of `fd`, read in pieces.
[[nodiscard]] tessalo::Result<LinePlan> splice_from_file(int fd, std::uint64_t offset, std::uint64_t length,
                                                         std::string_view target, const std::filesystem::path& path,
                                                         bool checked = false);

struct SessionChanges {
    std::vector<SessionChange> changes;
    std::vector<std::filesystem::path> skipped;
    /// Provider text -> number of session_meta records in files holding "encrypted_content",
    /// in order of first appearance.
    std::vector<std::pair<std::string, std::uint64_t>> encrypted_counts;
};

/// Reads every file (UTF-8 checked, streamed) and plans its rewrite.
[[nodiscard]] tessalo::Result<SessionChanges> scan_session_changes(const std::vector<std::filesystem::path>& files,
                                                                   std::string_view target);

[[nodiscard]] std::optional<std::string> build_encrypted_content_warning(
    const std::vector<std::pair<std::string, std::uint64_t>>& counts, std::string_view target);

// ---- Rollout replacement ---------------------------------------------------------------

/// One rollout file replaced in this run.
struct AppliedChange {
    std::filesystem::path path;
    std::filesystem::path original;  ///< the old file, kept in the backup folder
    bool original_linked = false;    ///< `original` is the old file itself (a hard link)
    std::uint64_t original_prefix = 0;  ///< bytes of the old file that were rewritten
    std::uint64_t new_prefix = 0;       ///< bytes the rewritten part takes in the new file
    std::uint64_t carried = 0;          ///< bytes of the old file present in the new one
    dev_t new_dev = 0;
    ino_t new_ino = 0;
    struct timespec original_mtime {};
};

struct AppliedSessionChanges {
    std::vector<AppliedChange> applied;
    std::vector<std::filesystem::path> skipped;
};

/// Replaces each changed file: streamed rewrite to a sibling, size and time check, the
/// original kept under `originals_dir`, a look for processes holding it open for writing
/// (`platform::process_writing`), rename, then the carry-over of appended lines. A locked,
/// changed or written file is skipped; any other error stops it; `out` then holds what was
/// already replaced, so the caller can put it back.
[[nodiscard]] tessalo::Result<void> apply_session_changes(const std::filesystem::path& home,
                                                          const std::vector<const SessionChange*>& changed,
                                                          std::string_view target,
                                                          const std::filesystem::path& originals_dir,
                                                          const RunHooks& hooks, AppliedSessionChanges& out);

/// Copies what was appended to the old file since the last carry-over into the new file.
/// Only whole lines are copied unless `everything`.
[[nodiscard]] tessalo::Result<void> carry_over(AppliedChange& change, bool everything);

/// Puts every applied file back as it was (with what was appended since), in order. The
/// paths that could not be put back are returned with their errors.
[[nodiscard]] std::vector<std::pair<std::filesystem::path, std::string>> restore_session_changes(
    std::vector<AppliedChange>& applied);

// ---- Databases -------------------------------------------------------------------------

struct SqliteCounts {
    std::uint64_t provider = 0;
    std::uint64_t user_event = 0;
    std::uint64_t cwd = 0;
};

[[nodiscard]] tessalo::Result<std::set<std::string>> table_columns(const std::filesystem::path& db);

/// The number of rows the updates would change, over every existing database.
[[nodiscard]] tessalo::Result<std::uint64_t> count_sqlite_updates(const std::vector<std::filesystem::path>& dbs,
                                                                  std::string_view target,
                                                                  const std::set<std::string>& user_event_ids,
                                                                  const std::map<std::string, std::string>& cwd_updates);

/// Applies the updates, one transaction per database. Databases committed before a
/// failure keep their changes.
[[nodiscard]] tessalo::Result<SqliteCounts> apply_sqlite_updates(const std::vector<std::filesystem::path>& dbs,
                                                                 std::string_view target,
                                                                 const std::set<std::string>& user_event_ids,
                                                                 const std::map<std::string, std::string>& cwd_updates);

// ---- Desktop state ---------------------------------------------------------------------

/// The number of desktop-state entries a rewrite would change.
[[nodiscard]] std::uint64_t count_changed_entries(const json::Value& state, const json::Value& normalized);
/// The projectless thread ids of the state.
[[nodiscard]] std::set<std::string> projectless_ids(const json::Value& state);
/// Rewrites `.codex-global-state.json` and its ".bak" when an entry changes.
[[nodiscard]] tessalo::Result<std::uint64_t> update_global_state(const std::filesystem::path& home);

// ---- Backups ---------------------------------------------------------------------------

inline constexpr std::string_view MANAGED_BY = "Tessalo provider sync";
/// The folder inside a backup where this run's original rollout files wait.
inline constexpr std::string_view ORIGINALS_DIR = "rollout-originals";

[[nodiscard]] std::filesystem::path backup_root(const std::filesystem::path& home);
/// True for the names backup folders are given: 14 digits of the local time, then maybe
/// "-" and a counter.
[[nodiscard]] bool is_backup_name(std::string_view name);
/// A backup folder and its lock, which the run holds until it ends: while it is held, no
/// other run takes the folder for one a killed run left.
struct OwnedBackup {
    std::filesystem::path folder;
    tessalo::FileLock lock;
};
/// A new backup folder with the copies, `session-meta-backup.json` and `metadata.json`
/// (written last). Should the run stop before that (killed, or failing), the folder has no
/// metadata and is removed by the next run.
[[nodiscard]] tessalo::Result<OwnedBackup> create_backup(const std::filesystem::path& home, std::string_view target,
                                                         const std::vector<const SessionChange*>& changed);
/// True when every entry of `folder` is one a run writes into its backup before
/// `metadata.json`: the copies of config.toml and the desktop state, "db/" with the
/// database copies (and SQLite's journals beside them) at their paths below the home,
/// `session-meta-backup.json`, and the temporary files of it and of `metadata.json`.
[[nodiscard]] bool holds_only_what_a_run_writes(const std::filesystem::path& home, const std::filesystem::path& folder);
/// Removes the backup folders without `metadata.json` whose lock can be taken and that hold
/// only what a run writes: what runs that were killed or failed inside their backup left (a
/// running one holds its folder's lock). Folders of other names, folders with any
/// metadata.json and folders holding anything else stay (the last logged once per run, by
/// name). Errors are ignored: the next run tries again.
void remove_abandoned_backups(const std::filesystem::path& home);
/// Keeps the 5 managed backup folders with the greatest names; `keep` (the running sync's
/// own folder) is never removed.
[[nodiscard]] tessalo::Result<void> prune_backups(const std::filesystem::path& home,
                                                  const std::filesystem::path& keep = {});
/// "createdAt": UTC RFC 3339 with "+00:00".
[[nodiscard]] std::string rfc3339_utc(std::int64_t ms);

/// The run body, called with the lock held.
[[nodiscard]] tessalo::Result<ProviderSyncResult> run_locked_provider_sync(const std::filesystem::path& home,
                                                                          const std::string& target,
                                                                          const RunHooks& hooks);

/// The target as the invalid-target message shows it: in double quotes, with quotes,
/// backslashes and control characters escaped.
[[nodiscard]] std::string debug_quoted(std::string_view text);

// ---- Lock ------------------------------------------------------------------------------

/// `<home>/tmp/provider-sync.lock`, held from `take` until the holder goes out of scope.
class SyncLock {
public:
    /// Takes the lock folder: the folder with `owner.json` {pid, startedAt} is made as a
    /// private sibling and renamed into place, so a live lock always has its owner. A lock
    /// whose `owner.json` names a process that no longer runs is stale and taken over; so
    /// is a lock without a readable owner once its folder's change time is 60 s old (its
    /// maker was killed). None when the lock is held or cannot be made.
    [[nodiscard]] static std::optional<SyncLock> take(const std::filesystem::path& lock_dir);

    SyncLock(SyncLock&& other) noexcept : m_dir(std::exchange(other.m_dir, {})) {}
    SyncLock& operator=(SyncLock&&) = delete;
    SyncLock(const SyncLock&) = delete;
    SyncLock& operator=(const SyncLock&) = delete;
    /// Removes the lock folder (moved aside first, so a kill meanwhile leaves no ownerless lock).
    ~SyncLock();

private:
    explicit SyncLock(std::filesystem::path dir) : m_dir(std::move(dir)) {}
    std::filesystem::path m_dir;
};

}  // namespace provider_sync::detail
