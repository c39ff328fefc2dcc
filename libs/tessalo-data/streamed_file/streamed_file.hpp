#pragma once
// A file written piece by piece that appears under its final name only when complete.
//
// The session export and the delete backup produce files far larger than memory should
// hold (a rollout can be gigabytes). They write into a hidden sibling
// (".tessalo-partial-<pid>-<n>", created exclusively, never following a link) and rename
// it over the final name at `commit`; until then the final name is untouched, and a
// writer dropped without `commit` removes its sibling.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/fd.hpp"
#include "core/result.hpp"

namespace streamed_file {

struct Options {
    /// Creation mode of the file (the process umask applies).
    mode_t mode = 0666;
    /// fsync the file before the rename and the folder after it.
    bool durable = false;
};

class StreamedFile {
public:
    /// Starts a file that will be named `final_path` (its folder must exist).
    [[nodiscard]] static tessalo::Result<StreamedFile> create(std::filesystem::path final_path, Options options);

    StreamedFile(StreamedFile&& other) noexcept;
    StreamedFile& operator=(StreamedFile&&) = delete;
    ~StreamedFile();

    /// Appends `bytes`. Errors name the operating system's cause.
    [[nodiscard]] tessalo::Result<void> write(std::string_view bytes);
    /// Closes the file and renames it over the final name (replacing a file there).
    [[nodiscard]] tessalo::Result<void> commit();
    /// Removes the partial file now (also done by the destructor).
    void abandon();

    [[nodiscard]] const std::filesystem::path& final_path() const { return m_final; }
    /// The open partial file (for its mode and times before `commit`); -1 once closed.
    [[nodiscard]] int fd() const { return m_done ? -1 : m_fd.get(); }

private:
    StreamedFile(std::filesystem::path final_path, std::filesystem::path temp, int fd, bool durable)
        : m_final(std::move(final_path)), m_temp(std::move(temp)), m_fd(fd), m_durable(durable) {}

    std::filesystem::path m_final;
    std::filesystem::path m_temp;
    tessalo::UniqueFd m_fd;
    bool m_durable;
    bool m_done = false;
};

/// The name prefix of every partial file.
inline constexpr std::string_view PARTIAL_PREFIX = ".tessalo-partial-";
/// Partial files older than this were left by a writer that was killed.
inline constexpr std::int64_t STALE_PARTIAL_MS = 10 * 60 * 1000;

/// Removes the partial files directly inside `folder` whose modification time lies
/// `STALE_PARTIAL_MS` or more before `platform::Clock`'s now: regular files named with
/// `PARTIAL_PREFIX` (a link or anything else of that name is left alone). A younger one
/// may belong to a writer still at work. Errors are ignored: the next run tries again.
void remove_stale_partials(const std::filesystem::path& folder);

}  // namespace streamed_file
