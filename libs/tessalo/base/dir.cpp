#include "tessalo/base/dir.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tessalo {

namespace {

// O_NONBLOCK: a FIFO planted where a folder was expected must fail the open, not wait.
constexpr int k_dir_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK;

}  // namespace

std::expected<Dir, int> Dir::open(const std::filesystem::path& path, FolderLink link) {
    const int flags = k_dir_flags | (link == FolderLink::refuse ? O_NOFOLLOW : 0);
    const int fd = ::open(path.empty() ? "." : path.c_str(), flags);
    if (fd < 0) return std::unexpected(errno);
    return Dir(fd);
}

void sync_folder(const std::filesystem::path& path) {
    auto folder = Dir::open(path, FolderLink::follow);
    if (folder) (void)::fsync(folder->fd());
}

std::expected<Dir, int> Dir::open_child(std::string_view name) const {
    const int fd = ::openat(m_fd.get(), std::string(name).c_str(), k_dir_flags | O_NOFOLLOW);
    if (fd < 0) return std::unexpected(errno);
    return Dir(fd);
}

std::expected<std::vector<std::string>, int> Dir::names() const {
    // The stream gets a descriptor of its own (closedir closes it); the two share one
    // offset, so the stream starts over from the first entry.
    const int copy = ::fcntl(m_fd.get(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return std::unexpected(errno);
    DIR* stream = ::fdopendir(copy);
    if (!stream) {
        const int err = errno;
        ::close(copy);
        return std::unexpected(err);
    }
    ::rewinddir(stream);
    std::vector<std::string> out;
    int err = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(stream);
        if (!entry) {
            err = errno;
            break;
        }
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") out.emplace_back(name);
    }
    ::closedir(stream);
    if (err != 0) return std::unexpected(err);
    return out;
}

std::expected<struct stat, int> Dir::stat_entry(std::string_view name) const {
    struct stat st {};
    if (::fstatat(m_fd.get(), std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno);
    return st;
}

EntryKind entry_kind(const struct stat& st) {
    if (S_ISREG(st.st_mode)) return EntryKind::file;
    if (S_ISDIR(st.st_mode)) return EntryKind::folder;
    return EntryKind::other;
}

std::expected<std::vector<std::string>, int> list_names(const std::filesystem::path& path, FolderLink link) {
    auto dir = Dir::open(path, link);
    if (!dir) return std::unexpected(dir.error());
    return dir->names();
}

std::vector<std::string> names_in(const std::filesystem::path& path, FolderLink link,
                                  const std::function<bool(std::string_view)>& keep) {
    std::vector<std::string> out;
    auto names = list_names(path, link);
    if (!names) return out;
    for (auto& name : *names)
        if (keep(name)) out.push_back(std::move(name));
    return out;
}

namespace {

std::expected<void, WalkFailure> walk_folder(const Dir& dir, const std::filesystem::path& at,
                                             const std::function<void(const WalkEntry&)>& visit) {
    auto names = dir.names();
    if (!names) return std::unexpected(WalkFailure{at, names.error()});
    std::vector<std::string> folders;
    for (const auto& name : *names) {
        auto st = dir.stat_entry(name);
        if (!st) {
            if (st.error() == ENOENT) continue;  // removed while we walked
            return std::unexpected(WalkFailure{at / name, st.error()});
        }
        const EntryKind kind = entry_kind(*st);
        if (kind == EntryKind::folder) {
            folders.push_back(name);
        } else {
            visit(WalkEntry{at / name, kind, *st});
        }
    }
    for (const auto& name : folders) {
        auto child = dir.open_child(name);
        if (!child) {
            const int err = child.error();
            if (err == ENOENT) continue;
            // Swapped for a link or a special file since it was seen: met like one.
            if (err == ELOOP || err == ENOTDIR) {
                struct stat st {};
                (void)::fstatat(dir.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
                visit(WalkEntry{at / name, EntryKind::other, st});
                continue;
            }
            return std::unexpected(WalkFailure{at / name, err});
        }
        auto walked = walk_folder(*child, at / name, visit);
        if (!walked) return walked;
    }
    return {};
}

}  // namespace

std::expected<void, WalkFailure> walk_tree(const std::filesystem::path& root,
                                           const std::function<void(const WalkEntry&)>& visit) {
    auto dir = Dir::open(root, FolderLink::refuse);
    if (!dir) return std::unexpected(WalkFailure{root, dir.error()});
    return walk_folder(*dir, root, visit);
}

}  // namespace tessalo
