#pragma once
// The user's home and every path inside the manager's application state directory.
//
// Nothing here creates a directory, except `ensure_backups_dir`: each writer creates the
// parents it needs, always through `tessalo::atomic_write_private` or
// `tessalo::create_private_dir`, so the state folder and every folder in it are 0700 and
// every file 0600 whatever the umask and whichever command runs first. With no home known, the paths are relative (".davaz-irozuvo-rorave/..."), resolved against the
// working directory.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "tessalo/base/result.hpp"

namespace paths {

/// The application state directory's name under the home.
inline constexpr std::string_view APP_STATE_DIR_NAME = ".davaz-irozuvo-rorave";

/// `HOME` when set and not empty, else the home of the real user id in the user database
/// (when that entry exists and its home is not empty), else none.
[[nodiscard]] std::optional<std::filesystem::path> user_home();

/// The home joined with ".davaz-irozuvo-rorave" (relative without a home).
[[nodiscard]] std::filesystem::path default_app_state_dir();
[[nodiscard]] std::filesystem::path default_settings_path();
[[nodiscard]] std::filesystem::path default_latest_status_path();
[[nodiscard]] std::filesystem::path default_diagnostic_log_path();
[[nodiscard]] std::filesystem::path default_diagnostic_upload_queue_path();
[[nodiscard]] std::filesystem::path default_diagnostic_upload_preferences_path();
/// The `locks` folder of the single-instance guard.
[[nodiscard]] std::filesystem::path default_locks_dir();
/// The `native-model-catalogs` folder: the native Codex catalogs cached per version.
[[nodiscard]] std::filesystem::path default_native_catalog_cache_dir();
/// The `backups` folder: copies of files the manager replaced or removed.
[[nodiscard]] std::filesystem::path default_backups_dir();
/// Creates the `backups` folder (and the state directory) when missing and gives it mode
/// 0700 whatever the umask or its earlier mode; fails when something other than a folder
/// (a file, a link) is in its place. Answers the folder's path.
[[nodiscard]] tessalo::Result<std::filesystem::path> ensure_backups_dir();

/// Start-up: the state folder and `native-model-catalogs/` (when they exist, are real
/// folders and belong to the current user) get 0700 when looser, and the regular files of
/// the current user directly in them get 0600 when looser, all through descriptors opened
/// without following links (what an earlier version or a wide umask left open to others).
/// Answers the paths whose mode changed.
[[nodiscard]] std::vector<std::filesystem::path> tighten_state_permissions();

namespace detail {
/// The user-database home of the real user id (exposed for tests).
[[nodiscard]] std::optional<std::filesystem::path> passwd_home();
}  // namespace detail

}  // namespace paths
