#pragma once
// Open folders and the one folder walk, for every module that lists or walks a folder.
//
// Folders that anyone able to write into them may fill (the Codex home, the session
// folders, the state folder) can hold links to elsewhere, FIFOs and devices. Nothing here
// ever follows a link inside a folder: an entry is classified with lstat semantics
// (fstatat with AT_SYMLINK_NOFOLLOW on the open folder) and a sub-folder is opened relative
// to its parent with O_NOFOLLOW, so a folder swapped for a link between the look and the
// open is refused, never entered.

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tessalo/base/fd.hpp"

namespace tessalo {

/// What opening a folder does with a symbolic link at the named path itself.
enum class FolderLink : std::uint8_t {
    follow,  // a folder the caller names and trusts (the Codex home may be a link to one)
    refuse,  // a link there fails (ENOTDIR on Linux, ELOOP elsewhere)
};

/// What an entry is, without following it.
enum class EntryKind : std::uint8_t {
    file,    // a regular file
    folder,  // a folder (never a link to one)
    other,   // a link, FIFO, socket or device
};

/// An open folder (O_RDONLY | O_DIRECTORY | O_CLOEXEC), closed when it goes out of scope.
/// Fallible calls answer the operating-system error number; callers word their errors.
class Dir {
public:
    /// Opens the folder `path` (the current folder when empty).
    [[nodiscard]] static std::expected<Dir, int> open(const std::filesystem::path& path, FolderLink link);
    /// Opens the sub-folder `name` of this folder, never through a link (ELOOP or ENOTDIR
    /// when something else is there now).
    [[nodiscard]] std::expected<Dir, int> open_child(std::string_view name) const;

    /// The names in the folder, "." and ".." left out, in the order the system gives them.
    [[nodiscard]] std::expected<std::vector<std::string>, int> names() const;
    /// lstat of the entry `name` of this folder.
    [[nodiscard]] std::expected<struct stat, int> stat_entry(std::string_view name) const;

    [[nodiscard]] int fd() const { return m_fd.get(); }

private:
    explicit Dir(int fd) : m_fd(fd) {}
    UniqueFd m_fd;
};

/// Makes a rename, create or removal in the folder `path` durable (fsync of the folder,
/// opened as `FolderLink::follow`). A failure leaves nothing the caller could act on and
/// is passed over.
void sync_folder(const std::filesystem::path& path);

/// The kind of the entry `st` describes.
[[nodiscard]] EntryKind entry_kind(const struct stat& st);

/// The names in the folder `path` (opened as `link` says), "." and ".." left out.
[[nodiscard]] std::expected<std::vector<std::string>, int> list_names(const std::filesystem::path& path,
                                                                      FolderLink link);

/// The names in the folder `path` (opened as `link` says) for which `keep` answers true;
/// none when the folder cannot be opened or read. For sweeps whose caller has nothing to
/// report when a folder is missing.
[[nodiscard]] std::vector<std::string> names_in(const std::filesystem::path& path, FolderLink link,
                                                const std::function<bool(std::string_view)>& keep);

/// One entry a walk met.
struct WalkEntry {
    std::filesystem::path path;  ///< the root joined with the names on the way
    EntryKind kind;
    struct stat st;              ///< lstat of the entry
};

/// A walk's failure: the folder or entry that could not be opened, read or looked at.
struct WalkFailure {
    std::filesystem::path path;
    int err;
};

/// Walks the folder `root` and every folder below it, never following a link. `root` is
/// opened with O_NOFOLLOW: a link there fails like any other open (ENOTDIR or ELOOP). In each folder
/// every file and every other entry (link, FIFO, socket, device) goes to `visit` in the
/// order the system lists them, then each sub-folder is walked in turn. An entry that
/// vanished while walking is passed over; a sub-folder swapped for something else since it
/// was seen goes to `visit` as `other`. Fails naming the folder or entry that could not be
/// opened, read or looked at.
[[nodiscard]] std::expected<void, WalkFailure> walk_tree(const std::filesystem::path& root,
                                                         const std::function<void(const WalkEntry&)>& visit);

}  // namespace tessalo
