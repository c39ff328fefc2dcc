#include "tessalo/data/rollout/safe_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "tessalo/base/cat.hpp"
#include "tessalo/base/dir.hpp"
#include "tessalo/base/fd.hpp"
#include "tessalo/base/os_error.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace fs = std::filesystem;

namespace rollout {

namespace {

tessalo::Error folder_error(const fs::path& dir, int err) {
    return tessalo::Error(tessalo::cat(utf8::lossy_path(dir), ": ", tessalo::os_error_text(err)));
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
    auto walked = tessalo::walk_tree(root, [&](const tessalo::WalkEntry& entry) {
        if (entry.kind != tessalo::EntryKind::file) {
            out.skipped.push_back(entry.path);
        } else if (want(entry.path.filename().native())) {
            out.files.push_back(entry.path);
        }
    });
    if (walked) return {};
    const auto& [path, err] = walked.error();
    if (path == root) {
        // The root itself: missing is nothing to walk, a link or special file is skipped.
        if (err == ENOENT) return {};
        struct stat st {};
        if ((err == ELOOP || err == ENOTDIR) && ::lstat(root.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            out.skipped.push_back(root);
            return {};
        }
    }
    return tessalo::fail(folder_error(path, err));
}

tessalo::Result<tessalo::UniqueFd> open_regular_file(const fs::path& path, const fs::path& base, int* err) {
    auto failure = [&](int code, std::string text) -> tessalo::Result<tessalo::UniqueFd> {
        if (err) *err = code;
        return tessalo::fail(std::move(text));
    };
    // The folder the file is opened in; closed on every return.
    std::optional<tessalo::Dir> held;
    int dir = AT_FDCWD;
    fs::path name = path;
    if (!base.empty() && lies_below(path, base)) {
        auto opened = tessalo::Dir::open(base, tessalo::FolderLink::follow);
        if (!opened) return failure(opened.error(), tessalo::os_error_text(opened.error()));
        held.emplace(std::move(*opened));
        const fs::path rest = path.lexically_relative(base);
        std::vector<fs::path> parts(rest.begin(), rest.end());
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            if (parts[i] == "..") return failure(EINVAL, std::string(NOT_REGULAR_FILE));
            auto next = held->open_child(parts[i].native());
            if (!next) {
                const int e = next.error();
                if (e == ELOOP || e == ENOTDIR) return failure(ELOOP, std::string(NOT_REGULAR_FILE));
                return failure(e, tessalo::os_error_text(e));
            }
            held.emplace(std::move(*next));
        }
        dir = held->fd();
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
    return fd;
}

}  // namespace rollout
