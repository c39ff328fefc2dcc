#pragma once
// File checks that never follow a symbolic link, for paths under the user's control.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "tessalo/base/result.hpp"

namespace platform::fs {

enum class Kind : std::uint8_t { missing, file, directory, symlink, other };

/// What is at `path` itself (lstat): a link is reported as a link, never as its target.
/// Errors other than "does not exist" are returned.
[[nodiscard]] tessalo::Result<Kind> kind_of(const std::filesystem::path& path);

/// lstat of `path`, or the system error.
[[nodiscard]] tessalo::Result<struct stat> lstat(const std::filesystem::path& path);

/// Reads a regular file whole without following a link in its last component; fails on
/// a link, a non-regular file (never waiting on a FIFO), or more than `max_bytes` bytes
/// (`tessalo::read_checked`).
[[nodiscard]] tessalo::Result<std::string> read_file_nofollow(const std::filesystem::path& path,
                                                              std::size_t max_bytes = 64u << 20);

/// Reads a regular file whole, following links; fails with the system error, on a
/// non-regular file (never waiting on a FIFO) and above `max_bytes` (default: no limit).
[[nodiscard]] tessalo::Result<std::string> read_file(const std::filesystem::path& path,
                                                     std::size_t max_bytes = SIZE_MAX);

}  // namespace platform::fs
