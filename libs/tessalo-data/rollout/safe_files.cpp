#include "rollout/safe_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/cat.hpp"
#include "core/fd.hpp"
#include "core/os_error.hpp"
#include "utf8/utf8.hpp"

namespace fs = std::filesystem;

namespace rollout {

namespace {

constexpr int kDirFlags = O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC;

tessalo::Error folder_error(const fs::path& dir, int err) {
    return tessalo::Error(tessalo::cat(utf8::lossy_path(dir), ": ", tessalo::os_error_text(err)));
}

/// Reads the open folder `fd` (taken over) at `dir` and walks into its sub-folders.
tessalo::Result<void> walk_folder(int fd, const fs::path& dir, const std::function<bool(std::string_view)>& want,
                                  WalkResult& out) {
    DIR* stream = ::fdopendir(fd);
    if (!stream) {
        const int err = errno;
        ::close(fd);
        return tessalo::fail(folder_error(dir, err));
    }
    struct Closer {
        DIR* d;
        ~Closer() { ::closedir(d); }
    } closer{stream};
    std::vector<std::string> folders;
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(stream);
        if (!entry) {
            if (errno != 0) return tessalo::fail(folder_error(dir, errno));
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        names.emplace_back(name);
    }
    for (const auto& name : names) {
        struct stat st {};
        if (::fstatat(::dirfd(stream), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;  // removed while we walked
            return tessalo::fail(folder_error(dir / name, errno));
        }
        if (S_ISDIR(st.st_mode)) {
            folders.push_back(name);
        } else if (S_ISREG(st.st_mode)) {
            if (want(name)) out.files.push_back(dir / name);
        } else {
            out.skipped.push_back(dir / name);
        }
    }
    for (const auto& name : folders) {
        const int sub = ::openat(::dirfd(stream), name.c_str(), kDirFlags);
        if (sub < 0) {
            const int err = errno;
            if (err == ENOENT) continue;
            // Swapped for a link or a special file since it was seen: skipped like one.
            if (err == ELOOP || err == ENOTDIR) {
                out.skipped.push_back(dir / name);
                continue;
            }
            return tessalo::fail(folder_error(dir / name, err));
        }
        TESSALO_TRY(walk_folder(sub, dir / name, want, out));
    }
    return {};
}

}  // namespace

bool lies_below(const fs::path& path, const fs::path& base) {
    auto p = path.begin();
    auto b = base.begin();
    for (; b != base.end(); ++b, ++p) {
        if (b->empty()) continue;  // a trailing separator
        if (p == path.end() || *p != *b) return false;
    }
    return p != path.end();
}

tessalo::Result<void> walk_regular_files(const fs::path& root, const std::function<bool(std::string_view)>& want,
                                         WalkResult& out) {
    const int fd = ::open(root.c_str(), kDirFlags);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT) return {};
        struct stat st {};
        if ((err == ELOOP || err == ENOTDIR) && ::lstat(root.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            out.skipped.push_back(root);
            return {};
        }
        return tessalo::fail(folder_error(root, err));
    }
    return walk_folder(fd, root, want, out);
}

tessalo::Result<int> open_regular_file(const fs::path& path, const fs::path& base, int* err) {
    auto failure = [&](int code, std::string text) -> tessalo::Result<int> {
        if (err) *err = code;
        return tessalo::fail(std::move(text));
    };
    // The folder the file is opened in; closed on every return.
    struct Held {
        int fd = -1;
        ~Held() {
            if (fd >= 0) ::close(fd);
        }
        void reset(int next) {
            if (fd >= 0) ::close(fd);
            fd = next;
        }
        int get() const { return fd; }
    } held;
    int dir = AT_FDCWD;
    fs::path name = path;
    if (!base.empty() && lies_below(path, base)) {
        held.reset(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (held.get() < 0) return failure(errno, tessalo::os_error_text(errno));
        const fs::path rest = path.lexically_relative(base);
        std::vector<fs::path> parts(rest.begin(), rest.end());
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            if (parts[i] == "..") return failure(EINVAL, std::string(NOT_REGULAR_FILE));
            const int next = ::openat(held.get(), parts[i].c_str(), kDirFlags);
            if (next < 0) {
                const int e = errno;
                if (e == ELOOP || e == ENOTDIR) return failure(ELOOP, std::string(NOT_REGULAR_FILE));
                return failure(e, tessalo::os_error_text(e));
            }
            held.reset(next);
        }
        dir = held.get();
        name = parts.empty() ? fs::path(".") : parts.back();
    }
    tessalo::UniqueFd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        const int e = errno;
        if (e == ELOOP) return failure(ELOOP, std::string(NOT_REGULAR_FILE));
        if (e == ENXIO) return failure(EINVAL, std::string(NOT_REGULAR_FILE));  // a socket
        return failure(e, tessalo::os_error_text(e));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return failure(errno, tessalo::os_error_text(errno));
    if (!S_ISREG(st.st_mode)) return failure(EINVAL, std::string(NOT_REGULAR_FILE));
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return fd.release();
}

}  // namespace rollout
