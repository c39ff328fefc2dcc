#pragma once
// Opening and walking Codex's session folders (`sessions/`, `archived_sessions/`) without
// ever following a link or opening anything but a regular file or a folder.
//
// Anyone who can write into the Codex home can plant a FIFO (an open would block), a
// socket, a device, a link to a file elsewhere, or a day folder that links outside the
// home. Folders are opened with O_NOFOLLOW|O_DIRECTORY relative to their parent, files with
// O_NOFOLLOW|O_NONBLOCK, and each is checked with fstat; everything else is skipped and
// reported to the caller. Used by the provider sync, the Markdown export and the delete.

#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "tessalo/base/fd.hpp"
#include "tessalo/base/result.hpp"

namespace rollout {

/// What a walk found.
struct WalkResult {
    std::vector<std::filesystem::path> files;    ///< wanted regular files, in walk order
    std::vector<std::filesystem::path> skipped;  ///< links and special files, never opened
};

/// Walks the folder `root` (not followed when it is itself a link; a missing root is no
/// error) and every folder below it. Regular files whose name `want` accepts are listed;
/// every link and every entry that is neither a regular file nor a folder is skipped and
/// listed in `skipped`. A folder that cannot be opened or read is an error naming it.
[[nodiscard]] tessalo::Result<void> walk_regular_files(const std::filesystem::path& root,
                                                       const std::function<bool(std::string_view)>& want,
                                                       WalkResult& out);

/// The error text of a path that is a link or not a regular file.
inline constexpr std::string_view NOT_REGULAR_FILE = "not a regular file";

/// Opens a regular file for reading and answers its descriptor (blocking mode, close on
/// exec). When `path` lies below `base` (whole components), every folder between them
/// is opened with O_NOFOLLOW|O_DIRECTORY relative to its parent, so a linked folder on
/// the way is refused; the file itself is opened with O_NOFOLLOW|O_NONBLOCK and checked
/// with fstat. A link or a special file gives `NOT_REGULAR_FILE` with errno ELOOP or
/// EINVAL in `*err` when given; other failures the system's text and errno.
[[nodiscard]] tessalo::Result<tessalo::UniqueFd> open_regular_file(const std::filesystem::path& path,
                                                     const std::filesystem::path& base = {}, int* err = nullptr);

/// True when `path` lies below `base`, compared component by component.
[[nodiscard]] bool lies_below(const std::filesystem::path& path, const std::filesystem::path& base);

}  // namespace rollout
