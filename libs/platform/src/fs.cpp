#include "platform/fs.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "core/os_error.hpp"

namespace platform::fs {
namespace {

tessalo::Result<std::string> read_fd(int fd, std::size_t max_bytes) {
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return tessalo::fail(tessalo::os_error(errno));
        }
        if (n == 0) break;
        if (out.size() + static_cast<std::size_t>(n) > max_bytes) return tessalo::fail(tessalo::os_error(EFBIG));
        out.append(buf, static_cast<std::size_t>(n));
    }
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
    auto text = read_fd(*fd, max_bytes);
    ::close(*fd);
    return text;
}

tessalo::Result<std::string> read_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return tessalo::fail(tessalo::os_error(errno));
    auto text = read_fd(fd, SIZE_MAX);
    ::close(fd);
    return text;
}

}  // namespace platform::fs
