#include "platform/fs.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>

#include "core/fd.hpp"
#include "core/os_error.hpp"

namespace platform::fs {
namespace {

tessalo::Result<std::string> read_fd(int fd, std::size_t max_bytes) {
    std::string out;
    if (max_bytes == SIZE_MAX) {
        if (int err = tessalo::read_to_end(fd, out)) return tessalo::fail(tessalo::os_error(err));
        return out;
    }
    // One byte over the limit tells "too large" apart from "exactly at the limit".
    if (int err = tessalo::read_up_to(fd, max_bytes + 1, out)) return tessalo::fail(tessalo::os_error(err));
    if (out.size() > max_bytes) return tessalo::fail(tessalo::os_error(EFBIG));
    return out;
}

}  // namespace

tessalo::Result<struct stat> lstat(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return tessalo::fail(tessalo::os_error(errno));
    return st;
}

tessalo::Result<Kind> kind_of(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return Kind::missing;
        return tessalo::fail(tessalo::os_error(errno));
    }
    if (S_ISLNK(st.st_mode)) return Kind::symlink;
    if (S_ISREG(st.st_mode)) return Kind::file;
    if (S_ISDIR(st.st_mode)) return Kind::directory;
    return Kind::other;
}

tessalo::Result<int> open_read_nofollow(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return tessalo::fail(tessalo::os_error(errno));
    // Reads after this are ordinary blocking reads.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

tessalo::Result<std::string> read_file_nofollow(const std::filesystem::path& path, std::size_t max_bytes) {
    auto fd = open_read_nofollow(path);
    if (!fd) return tessalo::fail(fd.error());
    struct stat st {};
    if (::fstat(*fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(*fd);
        return tessalo::fail(tessalo::os_error(err));
    }
    tessalo::UniqueFd owned(*fd);
    return read_fd(owned.get(), max_bytes);
}

tessalo::Result<std::string> read_file(const std::filesystem::path& path) {
    tessalo::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return tessalo::fail(tessalo::os_error(errno));
    return read_fd(fd.get(), SIZE_MAX);
}

}  // namespace platform::fs
