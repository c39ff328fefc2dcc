#include "image_skill/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/fd.hpp"
#include "core/os_error.hpp"
#include "core/sha256.hpp"
#include "core/uuid.hpp"

namespace image_skill {
namespace fs = std::filesystem;

namespace {

bool has_dotdot(const fs::path& path) {
    for (const auto& part : path)
        if (part == "..") return true;
    return false;
}

}  // namespace

tessalo::Result<void> ensure_unlinked(const fs::path& path) {
    if (!path.is_absolute() || has_dotdot(path)) return tessalo::fail("请使用无链接的绝对路径");
    const uid_t euid = ::geteuid();
    fs::path current = path;
    while (true) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0) {
            // A missing entry (or a missing folder above it) is still to be created.
            if (errno != ENOENT && errno != ENOTDIR) return tessalo::fail(tessalo::os_error(errno));
        } else if (S_ISLNK(st.st_mode)) {
            return tessalo::fail("技能目录包含链接，请选择普通用户目录");
        } else if (S_ISREG(st.st_mode) && (st.st_nlink != 1 || st.st_uid != euid)) {
            return tessalo::fail("文件归属或链接异常");
        }
        fs::path parent = current.parent_path();
        if (parent == current || parent.empty()) break;
        current = std::move(parent);
    }
    return {};
}

fs::path pending_sibling(const fs::path& path, std::string_view uuid) {
    fs::path sibling = path;
    sibling.replace_extension(std::string(".pending-").append(uuid));
    return sibling;
}

tessalo::Result<void> write_asset(const fs::path& path, std::string_view bytes) {
    TESSALO_TRY(ensure_unlinked(path));
    const fs::path temp = pending_sibling(path, tessalo::new_uuid_v4());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return tessalo::fail(tessalo::os_error(errno));
    int err = tessalo::write_all(fd, bytes);
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
    if (err != 0) {
        // A sibling left behind would make the next install refuse the skill folder.
        ::unlink(temp.c_str());
        return tessalo::fail(tessalo::os_error(err));
    }
    return {};
}

std::string digest(std::string_view bytes) { return tessalo::sha256_hex(bytes); }

namespace runtime {

tessalo::Result<std::string> read_limited(const fs::path& path, std::size_t limit) {
    TESSALO_TRY(ensure_unlinked(path));
    // O_NONBLOCK: a FIFO put in the file's place must not hang the open; it is refused below.
    tessalo::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return tessalo::fail(tessalo::os_error(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return tessalo::fail(tessalo::os_error(errno));
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != ::geteuid() || st.st_size < 0 ||
        static_cast<std::uint64_t>(st.st_size) > limit)
        return tessalo::fail("文件归属、链接或大小无效");
    // Read at most one byte past the limit, so a file that grew after the check is noticed
    // without reading all of it.
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    while (bytes.size() <= limit) {
        const std::size_t want = std::min(sizeof buffer, limit + 1 - bytes.size());
        ssize_t n = ::read(fd.get(), buffer, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return tessalo::fail(tessalo::os_error(errno));
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    if (bytes.size() > limit) return tessalo::fail("文件超过资源保护边界");
    return bytes;
}

}  // namespace runtime

}  // namespace image_skill
