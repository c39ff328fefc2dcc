#pragma once
// Provider sync: re-labels every local Codex session to one model provider.
//
// Codex shows a session only under the provider it was recorded with. A run sets that
// provider in every rollout file's "session_meta" records, in the `threads` table of every
// session database and aligns the desktop state's workspace paths, so sessions made under
// relays, API profiles or the cloud service appear under the chosen provider.
//
// Who owns what: Codex owns every file touched here and may be writing them while a run
// works. The run therefore
// - holds the lock folder `tmp/provider-sync.lock` of the Codex home (a stale one, whose
//   owner process is gone, is taken over);
// - copies what it will change into a new folder of `backups_state/provider-sync` first
//   (databases through SQLite's online backup; the original rollout files are kept there,
//   hard-linked, until the run has finished);
// - replaces a rollout file through a streamed temporary sibling and a rename, and carries
//   over lines that Codex appended to the old file in the meantime;
// - leaves alone (and reports as skipped) a rollout file that a running process holds open
//   for writing right before its rename: a Codex session mid-turn would go on appending to
//   the old file; the next run re-labels it;
// - puts every replaced rollout file back from the backup when a later step fails.
//
// Nothing here fails as a function: every outcome is a `ProviderSyncResult`.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tessalo/base/result.hpp"
#include "tessalo/core/json/json.hpp"

namespace provider_sync {

enum class ProviderSyncStatus : std::uint8_t { disabled, skipped, synced };

[[nodiscard]] std::string_view to_string(ProviderSyncStatus status);

/// The outcome of one run.
struct ProviderSyncResult {
    ProviderSyncStatus sync_status = ProviderSyncStatus::skipped;
    std::string target_provider;
    std::uint64_t changed_session_files = 0;
    std::vector<std::filesystem::path> skipped_locked_rollout_files;
    std::uint64_t sqlite_rows_updated = 0;
    std::uint64_t sqlite_provider_rows_updated = 0;
    std::uint64_t sqlite_user_event_rows_updated = 0;
    std::uint64_t sqlite_cwd_rows_updated = 0;
    std::uint64_t updated_workspace_roots = 0;
    std::optional<std::string> encrypted_content_warning;
    std::optional<std::filesystem::path> backup_dir;
    std::string sync_message;

    /// The answer's members in their order; absent optionals as null, paths as lossy text.
    [[nodiscard]] json::Value to_json() const;
};

/// A result with `status`, `target` and `message`, every count 0 and no lists.
[[nodiscard]] ProviderSyncResult result(ProviderSyncStatus status, std::string target, std::string message,
                                        std::optional<std::filesystem::path> backup_dir = std::nullopt,
                                        std::uint64_t files = 0, std::uint64_t rows = 0);

/// Points of a run where tests step in (appenders, injected changes). Each is called on
/// the run's thread with the rollout file concerned.
struct RunHooks {
    /// The rewritten copy is complete; the original is checked for changes next.
    std::function<void(const std::filesystem::path&)> after_stream;
    /// The original passed its checks (no change, no process writing it) and is kept in
    /// the backup; the rename comes next.
    std::function<void(const std::filesystem::path&)> before_replace;
    /// The rename is done; lines appended to the old file are carried over next.
    std::function<void(const std::filesystem::path&)> after_replace;
    /// Every changed file is replaced; the last carry-over and the databases come next.
    std::function<void()> before_database;
    /// Everything succeeded; the last carry-over and the removal of the kept originals
    /// come next.
    std::function<void()> before_finish;
};

/// The Codex home of provider sync: `home` when given, else `USERPROFILE` when set (even
/// empty), else `HOME`, else "." — with ".codex" appended. `CODEX_HOME` is not read.
[[nodiscard]] std::filesystem::path provider_sync_home(const std::optional<std::filesystem::path>& home);

/// One whole run: home and target settled, lock held, body run, lock released.
[[nodiscard]] ProviderSyncResult run_provider_sync_with_target(const std::optional<std::filesystem::path>& home,
                                                               const std::optional<std::string>& target,
                                                               const RunHooks& hooks = {});

/// The root `model_provider` of a config.toml as TOML reads it, or by a line scan when the
/// file does not parse; "openai" when the file cannot be read or names none.
[[nodiscard]] std::string read_current_provider(const std::filesystem::path& config_toml);

/// Every "rollout-*.jsonl" file below `sessions`, then `archived_sessions`, sorted by path
/// component by component, bytewise. No link is followed and nothing but regular files is
/// listed: links and special files (a linked day folder, a FIFO) go to `skipped` when
/// given. A folder that cannot be listed is an error.
[[nodiscard]] tessalo::Result<std::vector<std::filesystem::path>> rollout_files(
    const std::filesystem::path& home, std::vector<std::filesystem::path>* skipped = nullptr);

/// The local time now as "%Y%m%d%H%M%S" (from `platform::Clock`).
[[nodiscard]] std::string timestamp_name();

// ---- Desktop state ---------------------------------------------------------------------

/// The desktop form of a workspace path (Windows extended-length prefixes removed), none
/// for a blank text.
[[nodiscard]] std::optional<std::string> to_desktop_workspace_path(std::string_view text);
/// Paths in desktop form, each folder once (trailing separators and ASCII case ignored).
[[nodiscard]] std::vector<std::string> dedupe_paths(const std::vector<std::string>& paths);
/// The non-blank strings of a string or an array value.
[[nodiscard]] std::vector<std::string> path_array(const json::Value& value);
/// `.codex-global-state.json` as an object: empty when missing or not an object; a read or
/// parse failure is an error.
[[nodiscard]] tessalo::Result<json::Value> load_global_state(const std::filesystem::path& path);
/// The replacement values of the workspace keys the state has.
[[nodiscard]] json::Value normalized_global_state(const json::Value& state);
/// JSON equality with object members compared regardless of their order.
[[nodiscard]] bool json_equal(const json::Value& a, const json::Value& b);

// ---- Target list -----------------------------------------------------------------------

enum class ProviderSyncTargetSource : std::uint8_t { config, rollout, sqlite, manual };

[[nodiscard]] std::string_view to_string(ProviderSyncTargetSource source);

struct ProviderSyncTargetOption {
    std::string id;
    std::vector<ProviderSyncTargetSource> sources;  ///< each once, in declaration order
    bool is_current_provider = false;
    bool is_manual = false;
    bool is_saved = false;
};

struct ProviderSyncTargetList {
    std::string current_provider;
    std::vector<ProviderSyncTargetOption> targets;

    [[nodiscard]] json::Value to_json() const;
};

/// Sorts stably: the current provider first, then by id in byte order.
void sort_targets(std::vector<ProviderSyncTargetOption>& targets);

/// Adds `source` to the entry of every acceptable name (not blank after trimming, no
/// control character), keyed by the name as given.
void add_sources(std::map<std::string, std::set<ProviderSyncTargetSource>>& map, const std::vector<std::string>& names,
                 ProviderSyncTargetSource source);

/// The providers a sync could aim at, from config.toml, the rollout files and the
/// databases of the home. Never fails: unreadable sources only leave ids out.
[[nodiscard]] ProviderSyncTargetList load_provider_sync_targets(const std::optional<std::filesystem::path>& home);

}  // namespace provider_sync
