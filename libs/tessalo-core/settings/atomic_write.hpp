#pragma once
// Replacing a small file whole: temporary sibling, fsync, rename.
//
// Every state file the manager replaces goes through here, so a crash or a full disk
// leaves either the old file or the new one, never a torn mix.

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace settings {

struct AtomicWriteOptions {
    /// Mode of the new file (the replaced file takes this mode, not the old one's).
    mode_t file_mode = 0600;
    /// Mode of any parent folder that has to be created (before the umask).
    /// Use 0700 for folders that hold secrets.
    mode_t dir_mode = 0777;
};

/// Replaces `path` with `bytes`.
///
/// Creates the missing parent folders ("failed to create directory {parent}"), writes the
/// bytes to the sibling named like the target plus ".tmp" (the target's extension followed
/// by ".tmp", "tmp" when it has none) and flushes it to disk ("failed to write temp file
/// {temp}"), then renames it over the target ("failed to replace {path} with {temp}");
/// each error carries the operating-system error as its cause. While another write of the
/// same path runs in this process, the temporary name gets a unique suffix so the two never
/// share a temporary file. The temporary file is removed when the write fails.
[[nodiscard]] tessalo::Result<void> atomic_write(const std::filesystem::path& path, std::string_view bytes);
[[nodiscard]] tessalo::Result<void> atomic_write(const std::filesystem::path& path, std::string_view bytes,
                                                 const AtomicWriteOptions& options);
/// `atomic_write` for secrets: file 0600, created folders 0700.
[[nodiscard]] tessalo::Result<void> atomic_write_private(const std::filesystem::path& path, std::string_view bytes);

/// The temporary sibling's plain name for `path` (exposed for tests).
[[nodiscard]] std::filesystem::path temp_path_for(const std::filesystem::path& path);

/// Creates `dir` and its missing ancestors with `mode` (before the umask); an existing
/// folder is left as it is. Fails when a component exists and is not a folder.
[[nodiscard]] tessalo::Result<void> create_dir_all(const std::filesystem::path& dir, mode_t mode = 0777);

}  // namespace settings
