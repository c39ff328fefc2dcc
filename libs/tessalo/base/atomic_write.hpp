#pragma once
// Replacing a file whole: temporary sibling, fsync, rename.
//
// Every file the manager replaces goes through here, so a crash or a full disk leaves
// either the old file or the new one, never a torn mix. Each write has a temporary file of
// its own (random name, created exclusively, never through a link), so writers in several
// processes never share one: the last rename wins and readers see a whole file.
//
// A write holds an exclusive flock on its temporary file for as long as it may still rename
// it; a killed write's lock goes with its process. The next write of the same file removes
// the temporary siblings whose lock it can take (never one a live write owns), so a killed
// save leaves its bytes (often keys) behind only until the next save.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "tessalo/base/file_lock.hpp"
#include "tessalo/base/result.hpp"

namespace tessalo {

/// The step of a replacement that failed (for callers that word their own errors).
enum class WriteStep : std::uint8_t {
    create_parent,  // creating the missing parent folders
    create_temp,    // opening the temporary file
    set_mode,       // giving the temporary file its mode
    write,          // writing the bytes
    flush,          // fsync and close
    replace,        // renaming the temporary file over the target
};

struct AtomicWriteOptions {
    /// Mode of the new file (the replaced file takes this mode, not the old one's), set
    /// explicitly whatever the umask.
    mode_t file_mode = 0600;
    /// Mode of any parent folder that has to be created: a private mode (no group or other
    /// bits, e.g. 0700 for folders that hold secrets) is set exactly whatever the umask;
    /// other modes are subject to the umask. Private by default: a folder the manager makes
    /// never takes its mode from the umask alone.
    mode_t dir_mode = 0700;
    /// The temporary file's name in the target's folder, asked again for every attempt
    /// (it must differ between calls). Unset: ".<name>.<12 random hex digits>.tmp".
    std::function<std::string()> temp_name;
    /// Runs once the new bytes are on disk, just before the rename; its error stops the
    /// replacement (the temporary file is removed) and is returned as it is.
    std::function<Result<void>()> before_replace;
    /// Words the error of a failed step from the operating-system error and the temporary
    /// path (the parent folder for `create_parent`). Unset: the texts of `atomic_write`.
    std::function<Error(WriteStep step, int err, const std::filesystem::path& temp)> describe;
    /// The size the file's reader accepts (0: no limit). A longer text is refused before
    /// anything is written ("<path> 超过 N 字节，已拒绝写入"), so a save never leaves a file
    /// its own load refuses; the previous file stays.
    std::size_t max_bytes = 0;
};

/// Replaces `path` with `bytes`.
///
/// Creates the missing parent folders ("failed to create directory {parent}"), writes the
/// bytes to the sibling named like the target plus ".tmp" (the target's extension followed
/// by ".tmp", "tmp" when it has none) and flushes it to disk ("failed to write temp file
/// {temp}"), then renames it over the target ("failed to replace {path} with {temp}");
/// each error carries the operating-system error as its cause. While another write of the
/// same path runs in this process, the temporary name gets a unique suffix so the two never
/// share a temporary file. The temporary file is removed when the write fails.
[[nodiscard]] Result<void> atomic_write(const std::filesystem::path& path, std::string_view bytes);
[[nodiscard]] Result<void> atomic_write(const std::filesystem::path& path, std::string_view bytes,
                                        const AtomicWriteOptions& options);
/// `atomic_write` for secrets and for every file of the state folder: file 0600, created
/// folders 0700 (set with fchmod whatever the umask). The options' modes are overridden.
[[nodiscard]] Result<void> atomic_write_private(const std::filesystem::path& path, std::string_view bytes);
[[nodiscard]] Result<void> atomic_write_private(const std::filesystem::path& path, std::string_view bytes,
                                                AtomicWriteOptions options);

/// The temporary sibling's plain name for `path` ("<name>.tmp"), the name used before
/// every write got its own; kept for callers that recognise old leftovers.
[[nodiscard]] std::filesystem::path temp_path_for(const std::filesystem::path& path);

/// True when `name` is a default temporary name of a write of the file `target_name`
/// (".<target_name>.<12 hex digits>.tmp"): what a killed write leaves behind.
[[nodiscard]] bool is_temp_name_of(std::string_view name, std::string_view target_name);

/// `count` random characters from `alphabet` (OpenSSL's generator).
[[nodiscard]] std::string random_text(std::size_t count, std::string_view alphabet);

/// Creates `dir` and its missing ancestors with `mode` (a private mode exactly, others
/// before the umask); an existing folder is left as it is. Fails when a component exists and is not a folder; `errno`
/// then holds the error's number.
[[nodiscard]] Result<void> create_dir_all(const std::filesystem::path& dir, mode_t mode = 0700);

/// Creates `dir` and its missing ancestors 0700 (set with fchmod whatever the umask); an
/// existing folder keeps its mode. The folder counterpart of `atomic_write_private`.
[[nodiscard]] Result<void> create_private_dir(const std::filesystem::path& dir);

/// Takes the exclusive lock that marks the file or folder open on `fd` as owned by a live
/// writer (waiting for it), then checks that `name` still names it (a cleaner may have
/// removed it between its creation and the lock). The holder, or the errno to report
/// (ENOENT when it was removed).
[[nodiscard]] std::expected<FileLock, int> claim_owned(UniqueFd fd, const std::filesystem::path& name);

/// Creates the folder `dir` (not its ancestors) with `mode` (before the umask) and takes
/// the lock that marks it owned by a live writer (`claim_owned`): its holder keeps it for as
/// long as the folder is being filled or used, so `remove_if_abandoned` never takes it. The
/// holder, or the errno: EEXIST when the name is taken, ENOENT when a cleaner removed the
/// new, empty folder before the lock (another name is then in order).
[[nodiscard]] std::expected<FileLock, int> create_owned_dir(const std::filesystem::path& dir, mode_t mode);

/// Removes `path` (a regular file, or a folder with everything in it) when no live writer
/// owns it, that is when its lock can be taken; never follows a link. `still_abandoned`,
/// when given, is asked while that lock is held, and the path stays unless it answers true:
/// what the caller looked at may have changed before the lock (a writer that finished its
/// folder and let it go). True when removed.
bool remove_if_abandoned(const std::filesystem::path& path, const std::function<bool()>& still_abandoned = {});

/// Removes the default temporary siblings of `path` (see `is_temp_name_of`; regular files
/// only) that no live write owns: what killed writes of this file left.
void remove_abandoned_temps_of(const std::filesystem::path& path);

/// Removes every default-named temporary file (".<name>.<12 hex digits>.tmp", regular
/// files only) in `dir` that no live write owns (sign-out sweeps the state folder with it).
void remove_abandoned_temps_in(const std::filesystem::path& dir);

namespace testing {
/// The fault seam of every replacement: called right before each step of each write with
/// the step and the target's path; a non-zero answer fails that step with that errno (a
/// test may also end its process there). `create_parent` is not reported. Unset in
/// production; tests set and reset it.
using WriteFault = std::function<int(WriteStep step, const std::filesystem::path& target)>;
void set_write_fault(WriteFault fault);
}  // namespace testing

}  // namespace tessalo
