#include "tessalo/core/image_skill/files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "tessalo/base/checked_read.hpp"
#include "tessalo/base/fd.hpp"
#include "tessalo/base/os_error.hpp"
#include "tessalo/base/sha256.hpp"
#include "tessalo/base/streamed_file.hpp"
#include "tessalo/base/uuid.hpp"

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
    // A sibling left behind would make the next install refuse the skill folder: a failed
    // write removes its own.
    auto file = TESSALO_TRY(tessalo::StreamedFile::create(
        path, {.mode = 0600,
               .durable = true,
               .temp_name = [&path] { return pending_sibling(path, tessalo::new_uuid_v4()).filename().string(); }}));
    TESSALO_TRY(file.write(bytes));
    return file.commit();
}

std::string digest(std::string_view bytes) { return tessalo::sha256_hex(bytes); }

namespace runtime {

tessalo::Result<std::string> read_limited(const fs::path& path, std::size_t limit) {
    TESSALO_TRY(ensure_unlinked(path));
    // The checked open refuses a FIFO put in the file's place without waiting, a file of
    // another user and one over the limit; a second hard link is refused here.
    int err = 0;
    auto opened = tessalo::open_checked(path, {.max_bytes = limit, .refuse_links = true, .require_owner = true}, &err);
    if (!opened) {
        if (err == EINVAL || err == EISDIR || err == EPERM || err == EFBIG) return tessalo::fail("文件归属、链接或大小无效");
        return tessalo::fail(tessalo::os_error(err));
    }
    tessalo::UniqueFd fd = std::move(*opened);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return tessalo::fail(tessalo::os_error(errno));
    if (st.st_nlink != 1) return tessalo::fail("文件归属、链接或大小无效");
    // Read at most one byte past the limit, so a file that grew after the check is noticed
    // without reading all of it.
    std::string bytes;
    if (int read_err = tessalo::read_up_to(fd.get(), limit + 1, bytes)) return tessalo::fail(tessalo::os_error(read_err));
    if (bytes.size() > limit) return tessalo::fail("文件超过资源保护边界");
    return bytes;
}

}  // namespace runtime

}  // namespace image_skill
