#pragma once
// A file written piece by piece that appears under its final name only when complete: the
// one replacement routine under `atomic_write`, the session export, the delete backup, the
// provider sync's rewrites and the installer download.
//
// The bytes go into a temporary sibling (created exclusively, never through a link) that is
// renamed over the final name at `commit`; until then the final name is untouched, and a
// writer dropped without `commit` removes its sibling. Callers too large to hold the file in
// memory write it here directly; whole-buffer replacements go through `atomic_write`.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tessalo/base/atomic_write.hpp"
#include "tessalo/base/fd.hpp"
#include "tessalo/base/file_lock.hpp"
#include "tessalo/base/result.hpp"

namespace tessalo {

struct StreamedFileOptions {
    /// Creation mode of the file (the process umask applies unless `exact_mode`).
    mode_t mode = 0666;
    /// Sets `mode` with fchmod after the create, so the umask takes nothing away.
    bool exact_mode = false;
    /// fsync the file before the rename and the folder after it.
    bool durable = false;
    /// Holds an exclusive flock on the temporary file until the rename, so cleaners of
    /// abandoned temporary files (`remove_abandoned_temps_of`) never take a live one away.
    /// The descriptor then stays open until the rename. A default-named partial file is
    /// always held so (`remove_abandoned_partials` relies on it).
    bool owned_temp = false;
    /// The temporary file's name in the final name's folder, asked again for every attempt
    /// (it must differ between calls). Unset: `PARTIAL_PREFIX` "<pid>-<n>".
    std::function<std::string()> temp_name;
    /// Words the error of a failed step from the operating-system error and the temporary
    /// path. Unset: the operating system's text alone ("... (os error N)").
    std::function<Error(WriteStep step, int err, const std::filesystem::path& temp)> describe;
};

class StreamedFile {
public:
    /// Starts a file that will be named `final_path` (its folder must exist). On failure
    /// `errno` holds the operating-system error, for callers that classify it.
    [[nodiscard]] static Result<StreamedFile> create(std::filesystem::path final_path,
                                                     StreamedFileOptions options = {});

    StreamedFile(StreamedFile&& other) noexcept;
    StreamedFile& operator=(StreamedFile&&) = delete;
    ~StreamedFile();

    /// Appends `bytes`.
    [[nodiscard]] Result<void> write(std::string_view bytes);
    /// Flushes and renames the file over the final name (replacing a file there).
    /// `before_replace` runs once the bytes are complete, just before the rename; its error
    /// stops the replacement (the temporary file is removed) and is returned as it is. On
    /// any failure the temporary file is removed and the final name keeps what it held.
    [[nodiscard]] Result<void> commit(const std::function<Result<void>()>& before_replace = {});
    /// Removes the temporary file now (also done by the destructor).
    void abandon();

    [[nodiscard]] const std::filesystem::path& final_path() const { return m_final; }
    [[nodiscard]] const std::filesystem::path& temp_path() const { return m_temp; }
    /// The open temporary file (for its mode and times before `commit`); -1 once closed.
    [[nodiscard]] int fd() const { return m_done ? -1 : descriptor(); }

private:
    StreamedFile(std::filesystem::path final_path, std::filesystem::path temp, UniqueFd fd,
                 std::optional<FileLock> owned, StreamedFileOptions options)
        : m_final(std::move(final_path)),
          m_temp(std::move(temp)),
          m_fd(std::move(fd)),
          m_owned(std::move(owned)),
          m_options(std::move(options)) {}

    [[nodiscard]] int descriptor() const { return m_owned ? m_owned->fd() : m_fd.get(); }

    [[nodiscard]] Error error(WriteStep step, int err) const;

    std::filesystem::path m_final;
    std::filesystem::path m_temp;
    UniqueFd m_fd{-1};                ///< the temporary file, when not `owned_temp`
    std::optional<FileLock> m_owned;  ///< the temporary file and its lock, when `owned_temp`
    StreamedFileOptions m_options;
    bool m_done = false;
};

/// The name prefix of every default temporary name of a `StreamedFile`.
inline constexpr std::string_view PARTIAL_PREFIX = ".tessalo-partial-";

/// Removes the partial files directly inside `folder` that no live writer owns, that is
/// whose lock can be taken (a writer holds its partial file's lock until the rename): what
/// a killed writer left, at once. Only regular files named with `PARTIAL_PREFIX` (a link or
/// anything else of that name is left alone). Errors are ignored: the next run tries again.
void remove_abandoned_partials(const std::filesystem::path& folder);

}  // namespace tessalo
