#pragma once
// The one holder of an advisory flock, for every module that keeps other writers out with
// a lock file or a locked descriptor: the Codex home's lock files, the single-instance
// guard, the image skill's install and result folders, and the temporary files and
// partial folders a writer owns until its rename.
//
// A flock belongs to the open file description, so the holder owns the descriptor: the
// lock goes when the holder goes (its descriptor closes), on every path, an error return
// or an exception alike, and a killed process's locks go with it. Because each acquisition
// opens the file anew, a second holder in this very process is kept out like one in
// another process.

#include <chrono>
#include <expected>
#include <filesystem>

#include "tessalo/base/fd.hpp"

namespace tessalo {

/// An open descriptor and the exclusive flock taken on it; both released when it goes.
/// Fallible calls answer the operating-system error number; callers word their errors.
class FileLock {
public:
    /// Takes the lock on `fd` without waiting: EWOULDBLOCK while another holder keeps it.
    /// `fd` is closed on failure.
    [[nodiscard]] static std::expected<FileLock, int> try_take(UniqueFd fd);
    /// Waits for the lock on `fd` as long as it takes (a signal does not end the wait).
    [[nodiscard]] static std::expected<FileLock, int> take(UniqueFd fd);
    /// Tries for the lock on `fd` every 20 ms up to `wait`: EWOULDBLOCK when another
    /// holder still keeps it then.
    [[nodiscard]] static std::expected<FileLock, int> take_within(UniqueFd fd, std::chrono::milliseconds wait);

    /// The locked descriptor, for writers that fill the file they hold.
    [[nodiscard]] int fd() const { return m_fd.get(); }

private:
    explicit FileLock(UniqueFd fd) : m_fd(std::move(fd)) {}
    UniqueFd m_fd;
};

/// Opens the lock file `path` (kept only for its lock, never removed) read-write, creating
/// it 0600 when missing and never through a link at its last component; -1 with `errno`
/// set when it cannot be opened.
[[nodiscard]] UniqueFd open_lock_file(const std::filesystem::path& path);

}  // namespace tessalo
