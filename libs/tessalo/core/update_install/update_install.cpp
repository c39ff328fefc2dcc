#include "tessalo/core/update_install/update_install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tessalo/base/cat.hpp"
#include "tessalo/base/fd.hpp"
#include "tessalo/base/os_error.hpp"
#include "tessalo/base/uuid.hpp"

namespace update_install {

using tessalo::fail;
using tessalo::Result;

Result<void> plain_path(const std::filesystem::path& path) {
    if (!path.is_absolute()) return fail("更新路径无效");
    for (const auto& part : path)
        if (part == "..") return fail("更新路径无效");
    std::filesystem::path current = path;
    for (;;) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0) {
            if (errno != ENOENT) return fail(tessalo::os_error(errno));
        } else if (S_ISLNK(st.st_mode)) {
            return fail("更新位置包含链接");
        }
        auto parent = current.parent_path();
        if (parent.empty() || parent == current) break;
        current = std::move(parent);
    }
    return {};
}

Result<std::filesystem::path> save_handoff(const std::filesystem::path& installer_path, std::string_view envelope) {
    const auto dir = installer_path.parent_path();
    if (dir.empty()) return fail("更新目录缺失");
    TESSALO_TRY(plain_path(dir));
    const auto file = dir / tessalo::cat("assistant-update-", tessalo::new_uuid_v4(), ".json");
    tessalo::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) return fail(tessalo::os_error(errno));
    // The umask may have narrowed the mode; the file is meant to be exactly 0600.
    if (::fchmod(fd.get(), 0600) != 0) return fail(tessalo::os_error(errno));
    if (int err = tessalo::write_all(fd.get(), envelope)) return fail(tessalo::os_error(err));
    if (::fsync(fd.get()) != 0) return fail(tessalo::os_error(errno));
    if (::close(fd.release()) != 0) return fail(tessalo::os_error(errno));
    return file;
}

}  // namespace update_install
