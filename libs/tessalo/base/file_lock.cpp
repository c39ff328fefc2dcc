#include "tessalo/base/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <thread>

namespace tessalo {

std::expected<FileLock, int> FileLock::try_take(UniqueFd fd) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return std::unexpected(errno);
    return FileLock(std::move(fd));
}

std::expected<FileLock, int> FileLock::take(UniqueFd fd) {
    while (::flock(fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR) return std::unexpected(errno);
    }
    return FileLock(std::move(fd));
}

std::expected<FileLock, int> FileLock::take_within(UniqueFd fd, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return FileLock(std::move(fd));
        if (errno != EWOULDBLOCK && errno != EINTR) return std::unexpected(errno);
        if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(EWOULDBLOCK);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

UniqueFd open_lock_file(const std::filesystem::path& path) {
    return UniqueFd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
}

}  // namespace tessalo
