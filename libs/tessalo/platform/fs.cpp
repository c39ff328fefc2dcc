#include "tessalo/platform/fs.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>

#include "tessalo/base/checked_read.hpp"
#include "tessalo/base/fd.hpp"
#include "tessalo/base/os_error.hpp"

namespace platform::fs {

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

tessalo::Result<std::string> read_file_nofollow(const std::filesystem::path& path, std::size_t max_bytes) {
    return tessalo::read_checked(path, {.max_bytes = max_bytes, .refuse_links = true});
}

tessalo::Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
    return tessalo::read_checked(path, {.max_bytes = max_bytes, .refuse_links = false});
}

}  // namespace platform::fs
