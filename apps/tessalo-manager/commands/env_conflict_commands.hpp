#pragma once
// `check_env_conflicts` and `remove_env_conflicts`: the OPENAI_ variables of the manager's
// own environment, listed and removed on the user's confirmation (env_conflicts/).
//
// The bridge glue lives in env_conflicts.cpp beside this file.

#include "commands/command_result.hpp"
#include "commands/records.hpp"

namespace commands {

/// Payload {conflicts}; always "ok".
[[nodiscard]] CommandResult check_env_conflicts();
/// Payload {removed, backupPath, remaining}; the backup goes to the state directory's
/// `backups` folder.
[[nodiscard]] CommandResult remove_env_conflicts(const RemoveEnvConflictsRequest& request);

}  // namespace commands
