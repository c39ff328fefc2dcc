#pragma once
// This process's executable and that of another process (/proc on Linux).

#include <sys/types.h>

#include <filesystem>
#include <vector>

#include "tessalo/base/result.hpp"

namespace platform {

/// The running executable's absolute path.
[[nodiscard]] tessalo::Result<std::filesystem::path> current_exe();

/// The executable path of process `pid` (fails when it does not exist or is not ours to see).
/// A deleted executable reads with the kernel's " (deleted)" suffix removed.
[[nodiscard]] tessalo::Result<std::filesystem::path> exe_path_of_pid(pid_t pid);

/// The ids of the running processes above 1, ascending (what `ps -axo pid=` prints elsewhere).
[[nodiscard]] tessalo::Result<std::vector<pid_t>> process_ids();

}  // namespace platform
