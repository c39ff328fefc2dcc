#pragma once
// Which files of some folders were opened since a point in time (inotify on Linux): lets a
// caller that must know whether a process holds a file open skip the walk of every
// process's descriptors for files nobody opened since one such walk.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tessalo/base/fd.hpp"

namespace platform {

class OpenWatch {
public:
    /// Starts watching `folders` for opens of the files in them; none when one of them
    /// cannot be watched (inotify missing or out of watches).
    [[nodiscard]] static std::optional<OpenWatch> start(const std::vector<std::filesystem::path>& folders);

    /// True when `path` (a file directly inside a watched folder, named through that folder)
    /// may have been opened since the watch began: an open was reported for its name, the
    /// folder is not watched, or reports were lost (the queue overflowed). Opens through
    /// another name of the same file (a hard link elsewhere) are not seen.
    [[nodiscard]] bool maybe_opened(const std::filesystem::path& path);

private:
    explicit OpenWatch(tessalo::UniqueFd fd) : m_fd(std::move(fd)) {}
    /// Reads every report waiting.
    void drain();

    tessalo::UniqueFd m_fd;
    std::map<int, std::filesystem::path> m_folders;                   ///< by watch descriptor
    std::map<std::filesystem::path, std::set<std::string>> m_opened;  ///< names opened, by folder
    bool m_lost = false;
};

}  // namespace platform
