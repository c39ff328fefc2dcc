#include "tessalo/base/checked_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "tessalo/base/cat.hpp"
#include "tessalo/base/fd.hpp"
#include "tessalo/base/os_error.hpp"

namespace tessalo {

Result<UniqueFd> open_checked(const std::filesystem::path& path, const CheckedRead& options, int* errno_out) {
    if (errno_out) *errno_out = 0;
    // O_NONBLOCK: opening a FIFO without a writer (or a device) must not wait.
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    if (options.refuse_links) flags |= O_NOFOLLOW;
    UniqueFd fd(::open(path.c_str(), flags));
    if (fd.get() < 0) {
        const int err = errno;
        if (errno_out) *errno_out = err;
        if (err == ELOOP && options.refuse_links) {
            struct stat st {};
            if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
                return fail(os_error(cat(path.string(), " 是符号链接，已拒绝读取"), err));
        }
        return fail(os_error(err));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(os_error(errno));
    if (!S_ISREG(st.st_mode)) {
        if (errno_out) *errno_out = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return fail(cat(path.string(), " 不是普通文件，已拒绝读取"));
    }
    if (options.require_owner && st.st_uid != ::geteuid()) {
        if (errno_out) *errno_out = EPERM;
        return fail(cat(path.string(), " 不属于当前用户，已拒绝读取"));
    }
    if (static_cast<unsigned long long>(st.st_size) > options.max_bytes) {
        if (errno_out) *errno_out = EFBIG;
        return fail(cat(path.string(), " 超过 ", options.max_bytes, " 字节，已拒绝读取"));
    }
    // Reads of a regular file never block for long; back to ordinary reads.
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    return fd;
}

namespace {

Result<std::string> read_opened(UniqueFd fd, const std::filesystem::path& path, const CheckedRead& options,
                                int* errno_out) {
    std::string out;
    auto failed = [&](int err, Error error) -> Result<std::string> {
        if (errno_out) *errno_out = err;
        return fail(std::move(error));
    };
    if (options.max_bytes == SIZE_MAX) {
        if (int err = read_to_end(fd.get(), out)) return failed(err, os_error(err));
        return out;
    }
    // One byte over the limit tells a file that grew since the fstat apart.
    if (int err = read_up_to(fd.get(), options.max_bytes + 1, out)) return failed(err, os_error(err));
    if (out.size() > options.max_bytes)
        return failed(EFBIG, Error(cat(path.string(), " 超过 ", options.max_bytes, " 字节，已拒绝读取")));
    return out;
}

}  // namespace

Result<std::string> read_checked(const std::filesystem::path& path, const CheckedRead& options, int* errno_out) {
    return read_opened(TESSALO_TRY(open_checked(path, options, errno_out)), path, options, errno_out);
}

Result<std::optional<std::string>> read_checked_optional(const std::filesystem::path& path,
                                                         const CheckedRead& options) {
    int err = 0;
    auto fd = open_checked(path, options, &err);
    if (!fd) {
        if (err == ENOENT || err == ENOTDIR) return std::optional<std::string>{};
        return fail(std::move(fd.error()));
    }
    auto text = TESSALO_TRY(read_opened(std::move(*fd), path, options, nullptr));
    return std::optional<std::string>(std::move(text));
}

}  // namespace tessalo
