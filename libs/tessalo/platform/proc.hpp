#pragma once
// This process's executable, that of another process, and the files processes hold open
// (/proc on Linux).

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <set>
#include <utility>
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

/// A process (this one included) that holds the file `dev`/`ino` open with write access,
/// as its `/proc/<pid>/fd` entries and their `fdinfo` flags show right now; none when no
/// process the caller may look into does. Processes whose descriptors cannot be read
/// (another user's, or gone meanwhile) are passed over, and so is a system without /proc.
[[nodiscard]] std::optional<pid_t> process_writing(dev_t dev, ino_t ino);

/// Every regular file that some process (this one included) holds open right now, in any
/// mode, by device and inode: one walk over all descriptors, as `process_writing` makes.
[[nodiscard]] std::set<std::pair<dev_t, ino_t>> files_open_now();

}  // namespace platform
