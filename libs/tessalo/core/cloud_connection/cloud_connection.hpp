#pragma once
// The cloud service's configuration in the user's own Codex home, written and taken out
// again under the Codex home's connection lock: validate every path on the way, lock,
// snapshot the three managed files, stage the new files privately, then commit them one by
// one with a backup, re-checking each live file right before it is replaced and rolling
// back what was replaced when something fails.
//
// Owned here: `.assistant-connection.lock`, the `.assistant-stage-*` folders (removed on
// every exit, and by the next operation under the lock when a killed process left one),
// the `.assistant-tmp-*` temporary files, and the `.assistant-backup-*` folders (kept after
// a launch write). The cloud service's own credentials are the only thing a clear removes.

#include <array>
#include <filesystem>
#include <functional>
#include <utility>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessalo/base/file_lock.hpp"
#include "tessalo/base/result.hpp"
#include "tessalo/core/credentials/assistant_account.hpp"
#include "tessalo/core/json/json.hpp"
#include "tessalo/core/relay_config/live_commit.hpp"

namespace cloud_connection {

using tessalo::Result;

/// Managed files by index: 0 config.toml, 1 auth.json, 2 model-catalogs/pellory.json.
inline constexpr std::array<std::string_view, 3> MANAGED_FILES = {"config.toml", "auth.json",
                                                                  "model-catalogs/pellory.json"};
inline constexpr std::string_view LOCK_FILE = ".assistant-connection.lock";
inline constexpr std::string_view STAGE_PREFIX = ".assistant-stage-";
inline constexpr std::string_view BACKUP_PREFIX = ".assistant-backup-";
/// Temporary files of `write_private`: this prefix and six random letters or digits.
inline constexpr std::string_view TEMP_PREFIX = ".assistant-tmp-";

/// Each managed file's bytes, or none when absent.
using Snapshot = std::array<std::optional<std::string>, 3>;

/// The current user's home, or "无法读取当前用户目录".
[[nodiscard]] Result<std::filesystem::path> user_home();

/// True when `base_url` without trailing "/" is one of the service's approved base URLs.
[[nodiscard]] bool is_approved_base_url(std::string_view base_url);

/// Writes the cloud service's configuration (base URL, key, allowed models, catalog) into
/// the Codex home under the lock; `requested_model` may be empty.
[[nodiscard]] Result<void> apply_with_catalog(const std::filesystem::path& codex_home,
                                              const std::filesystem::path& user_home, std::string_view base_url,
                                              std::string_view api_key, const std::vector<std::string>& allowed_models,
                                              std::string_view requested_model, const json::Value& catalog);

/// What the launch write needs of the stored connection, read under the lock.
struct LoadedConnection {
    std::string base_url;
    std::string api_key;
    std::vector<std::string> allowed_models;
};

/// `apply_with_catalog` that takes the lock first and only then calls `load` for the
/// base URL, key and allowed models (so a concurrent sign-out cannot leave the key behind).
[[nodiscard]] Result<void> apply_with_catalog_loaded(const std::filesystem::path& codex_home,
                                                     const std::filesystem::path& user_home,
                                                     const std::function<Result<LoadedConnection>()>& load,
                                                     std::string_view requested_model, const json::Value& catalog);

/// Removes the service's credentials for `key` from the live files and from every kept
/// commit backup. A Codex home that does not exist is left alone.
[[nodiscard]] Result<void> clear(const std::filesystem::path& codex_home, const std::filesystem::path& user_home,
                                 std::string_view key);

/// The open, locked lock file, and the Codex home's live-pair lock that every writer of
/// config.toml and auth.json holds (relay_config/live_commit.hpp); closing releases both.
class LockHandle {
public:
    LockHandle() = default;
    LockHandle(tessalo::FileLock lock, relay_config::LiveHomeLock live)
        : m_lock(std::move(lock)), m_live(std::move(live)) {}

private:
    std::optional<tessalo::FileLock> m_lock;
    std::optional<relay_config::LiveHomeLock> m_live;
};

// Building blocks (exposed for tests).

/// The status checks of one path (no link, ours, the right kind, owner-writable); a path
/// where nothing exists passes.
[[nodiscard]] Result<void> check_path(const std::filesystem::path& path, bool expect_folder);
/// The Codex home must lie inside the user home, outside any git work tree, with every
/// folder and managed file on the way passing `check_path`.
[[nodiscard]] Result<void> validate_home(const std::filesystem::path& codex_home,
                                         const std::filesystem::path& user_home);
/// Validates, creates the Codex home (0700) and takes the connection lock without waiting,
/// then the live-pair lock (waiting as a worker thread may); then settles a live commit an
/// interrupted writer left and removes what killed operations left (`remove_leftovers`).
[[nodiscard]] Result<LockHandle> lock_home(const std::filesystem::path& codex_home,
                                           const std::filesystem::path& user_home);
/// `lock_home` without the clean-up.
[[nodiscard]] Result<LockHandle> lock_home_only(const std::filesystem::path& codex_home,
                                                const std::filesystem::path& user_home);
/// When the Codex home exists: takes the lock (which removes the leftovers) and releases it.
[[nodiscard]] Result<void> remove_leftovers_if_present(const std::filesystem::path& codex_home,
                                                       const std::filesystem::path& user_home);
/// This writer as the account code's clean-up on a sign-out or a change of account: `user_home`,
/// `clear` and `remove_leftovers_if_present`.
[[nodiscard]] credentials::account::CloudConnection account_cleanup();
/// Under the lock: removes staging folders and our temporary files (in the Codex home,
/// `model-catalogs` and every commit backup folder) that a killed operation left.
void remove_leftovers(const std::filesystem::path& codex_home);
/// A checked file's bytes; none when it does not exist.
[[nodiscard]] Result<std::optional<std::string>> read(const std::filesystem::path& path);
[[nodiscard]] Result<Snapshot> snapshot(const std::filesystem::path& folder);
/// Replaces `path` with a private (0600) file: temporary sibling, fsync, rename.
[[nodiscard]] Result<void> write_private(const std::filesystem::path& path, std::string_view bytes);
/// Commits `after` over the live files that still equal `before`, with a backup folder:
/// the catalog first, then config.toml and auth.json through the live pair's journalled
/// commit (relay_config::commit_live_pair), whose roll-back reads this backup folder.
[[nodiscard]] Result<void> commit(const std::filesystem::path& codex_home, const Snapshot& before,
                                  const Snapshot& after, bool keep_backup);
/// A copy of `snapshot` without the credentials that carry `key`.
[[nodiscard]] Result<Snapshot> without_owned_credentials(const Snapshot& snapshot, std::string_view key);

namespace detail {
/// Six random letters or digits, for the names of temporary files and folders.
[[nodiscard]] std::string random_suffix();
/// A new folder `<parent>/<prefix>XXXXXX` with mode 0700.
[[nodiscard]] Result<std::filesystem::path> make_private_folder(const std::filesystem::path& parent,
                                                                std::string_view prefix);
/// Tests only: called with each index right before the commit re-reads that live file.
void set_commit_hook(std::function<void(std::size_t)> hook);
}  // namespace detail

}  // namespace cloud_connection
