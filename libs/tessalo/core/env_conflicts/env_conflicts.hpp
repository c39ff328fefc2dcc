#pragma once
// Environment variables that would override the provider configuration written for Codex:
// every variable of the manager's own environment whose name begins with "OPENAI_".
//
// Removal works on the platform::env snapshot (under its mutex; no unsetenv while threads
// run), and child processes started afterwards get that snapshot, so they no longer see a
// removed variable. Before anything is removed, a record of the names (never the values)
// goes to "env-conflicts-<ms>.json" in the backup folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessalo/base/result.hpp"
#include "tessalo/core/json/json.hpp"

namespace env_conflicts {

struct EnvConflict {
    std::string name;
    std::string source;  ///< "process" or "user"
    bool value_present = false;
};

struct EnvConflictRemoval {
    std::string name;
    bool removed_process = false;
    bool removed_user = false;
};

/// {name, source, valuePresent}: the answers' element and the backup record's.
[[nodiscard]] json::Value to_json(const EnvConflict& conflict);

/// A trimmed name of at least 7 bytes beginning with "OPENAI_" (case-sensitive).
[[nodiscard]] bool is_conflict_name(std::string_view trimmed_name);

/// The conflicts of the process environment, sorted by name then source, each once.
[[nodiscard]] std::vector<EnvConflict> detect_env_conflicts();

/// Each name trimmed, only conflict names kept, sorted (byte order), repeats dropped.
[[nodiscard]] std::vector<std::string> normalized_conflict_names(const std::vector<std::string>& names);

struct RemovalResult {
    std::vector<EnvConflictRemoval> removed;
    /// The backup file's path as text; none when no name was left to remove.
    std::optional<std::string> backup_path;
};

/// Writes the backup record into `backup_dir`, then removes the confirmed names. A name
/// holding "=" or NUL fails the whole call before anything is written or removed.
[[nodiscard]] tessalo::Result<RemovalResult> remove_env_conflicts(const std::vector<std::string>& names,
                                                                  const std::filesystem::path& backup_dir);
/// The same; user-level variables are never touched on this platform.
[[nodiscard]] tessalo::Result<RemovalResult> remove_env_conflicts_with_user_env(const std::vector<std::string>& names,
                                                                                const std::filesystem::path& backup_dir);

}  // namespace env_conflicts
