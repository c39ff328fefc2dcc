// Replacing rollout files while Codex may append to them, and putting them back.
//
// A rollout file is only ever appended to by Codex. The replacement streams the file into a
// sibling with its session_meta lines rewritten, checks that the file did not change while
// it was read, keeps the original under the run's backup folder (a hard link: the very same
// file, so bytes appended through an old descriptor stay reachable), renames the sibling
// into place, and then copies over whatever was appended to the old file after the read.
// Copies are cut at line ends so that a line is never split by another writer's append.
//
// A file that some process holds open for writing right before the rename (a running Codex
// session) is not replaced at all: Codex keeps appending through its descriptor until the
// turn ends, and after the run those appends would reach only the old, unlinked file. The
// carry-over covers a writer that opens the file between that look and the rename, for as
// long as the run lasts.

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>
#include <utility>

#include "tessalo/data/codex_sqlite/codex_sqlite.hpp"
#include "tessalo/base/atomic_write.hpp"
#include "tessalo/base/cat.hpp"
#include "tessalo/base/fd.hpp"
#include "tessalo/base/os_error.hpp"
#include "tessalo/data/provider_sync/provider_sync_detail.hpp"
#include "tessalo/data/rollout/line_reader.hpp"
#include "tessalo/platform/open_watch.hpp"
#include "tessalo/platform/proc.hpp"
#include "tessalo/base/streamed_file.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace fs = std::filesystem;

namespace provider_sync::detail {

namespace {

constexpr std::size_t CHUNK = std::size_t{1} << 20;

tessalo::Error io_error(const fs::path& path, int err) {
    return tessalo::Error(tessalo::cat(utf8::lossy_path(path), ": ", tessalo::os_error_text(err)));
}

bool same_time(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

/// Reads `len` bytes at `offset` (fewer at the end of the file).
tessalo::Result<std::size_t> pread_some(int fd, char* buf, std::size_t len, std::uint64_t offset, const fs::path& path) {
    std::size_t got = 0;
    while (got < len) {
        const ssize_t n = ::pread(fd, buf + got, len - got, static_cast<off_t>(offset + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return tessalo::fail(io_error(path, errno));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

/// The offset just after the last "\n" in [from, to) of the file, or `from` when none.
tessalo::Result<std::uint64_t> last_line_end(int fd, std::uint64_t from, std::uint64_t to, const fs::path& path) {
    std::string buf(std::min<std::uint64_t>(CHUNK, to - from), '\0');
    std::uint64_t end = to;
    while (end > from) {
        const std::uint64_t start = end - std::min<std::uint64_t>(buf.size(), end - from);
        const std::size_t len = static_cast<std::size_t>(end - start);
        const std::size_t got = TESSALO_TRY(pread_some(fd, buf.data(), len, start, path));
        const std::string_view piece(buf.data(), got);
        if (auto nl = piece.rfind('\n'); nl != std::string_view::npos) return start + nl + 1;
        end = start;
    }
    return from;
}

/// Appends bytes [from, to) of `src` to `dst` (opened O_APPEND), each write ending at a
/// line end so that another appender's line never lands inside one of ours.
tessalo::Result<void> append_range(int src, std::uint64_t from, std::uint64_t to, int dst, const fs::path& src_path,
                                   const fs::path& dst_path) {
    std::string pending;
    std::string buf(CHUNK, '\0');
    std::uint64_t at = from;
    while (at < to) {
        const std::size_t len = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), to - at));
        const std::size_t got = TESSALO_TRY(pread_some(src, buf.data(), len, at, src_path));
        if (got == 0) break;
        at += got;
        pending.append(buf.data(), got);
        const auto nl = pending.rfind('\n');
        if (nl == std::string::npos) continue;
        if (int err = tessalo::write_all(dst, std::string_view(pending).substr(0, nl + 1))) {
            return tessalo::fail(io_error(dst_path, err));
        }
        pending.erase(0, nl + 1);
    }
    if (!pending.empty()) {
        if (int err = tessalo::write_all(dst, pending)) return tessalo::fail(io_error(dst_path, err));
    }
    return {};
}

/// Opens the live file and checks it is still the file this run put there.
tessalo::Result<tessalo::UniqueFd> open_live(const AppliedChange& change, int flags) {
    tessalo::UniqueFd fd(::open(change.path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return tessalo::fail(io_error(change.path, errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return tessalo::fail(io_error(change.path, errno));
    if (st.st_dev != change.new_dev || st.st_ino != change.new_ino) {
        return tessalo::fail(tessalo::cat(utf8::lossy_path(change.path), ": replaced by another program during the sync"));
    }
    return fd;
}

tessalo::Result<void> carry_over_from(int old_fd, AppliedChange& change, bool everything) {
    struct stat st {};
    if (::fstat(old_fd, &st) != 0) return tessalo::fail(io_error(change.original, errno));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size <= change.carried) return {};
    const std::uint64_t cut = everything ? size : TESSALO_TRY(last_line_end(old_fd, change.carried, size, change.original));
    if (cut <= change.carried) return {};
    tessalo::UniqueFd live = TESSALO_TRY(open_live(change, O_WRONLY | O_APPEND));
    TESSALO_TRY(append_range(old_fd, change.carried, cut, live.get(), change.original, change.path));
    change.carried = cut;
    return {};
}

/// Where the original of `path` waits inside the backup folder.
fs::path original_place(const fs::path& home, const fs::path& originals_dir, const fs::path& path) {
    fs::path rel = codex_sqlite::relative_to_codex_home(home, path);
    if (rel.is_absolute()) rel = rel.relative_path();
    return originals_dir / rel;
}

/// Keeps the original as a hard link at `dest`: true when made, false when the file system
/// cannot link it here (the original is then copied once read).
tessalo::Result<bool> link_original(const fs::path& path, const fs::path& dest) {
    if (auto made = tessalo::create_dir_all(dest.parent_path()); !made) return tessalo::fail(made.error());
    if (::link(path.c_str(), dest.c_str()) == 0) return true;
    const int err = errno;
    if (err != EXDEV && err != EPERM && err != EMLINK && err != ENOTSUP) return tessalo::fail(io_error(dest, err));
    return false;
}

/// Keeps the original as a copy of its first `size` bytes.
tessalo::Result<void> copy_original(const fs::path& path, int fd, std::uint64_t size, const fs::path& dest) {
    tessalo::UniqueFd out(::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0) return tessalo::fail(io_error(dest, errno));
    std::string buf(CHUNK, '\0');
    std::uint64_t at = 0;
    while (at < size) {
        const std::size_t len = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), size - at));
        const std::size_t got = TESSALO_TRY(pread_some(fd, buf.data(), len, at, path));
        if (got == 0) break;
        if (int werr = tessalo::write_all(out.get(), std::string_view(buf.data(), got))) {
            return tessalo::fail(io_error(dest, werr));
        }
        at += got;
    }
    if (::close(out.release()) != 0) return tessalo::fail(io_error(dest, errno));
    return {};
}

/// Buffered writes into a streamed file.
class Sink {
public:
    explicit Sink(tessalo::StreamedFile& file) : m_file(file) {}
    tessalo::Result<void> put(std::string_view bytes) {
        m_written += bytes.size();
        m_buf.append(bytes);
        if (m_buf.size() >= CHUNK) return flush();
        return {};
    }
    tessalo::Result<void> flush() {
        if (m_buf.empty()) return {};
        auto w = m_file.write(m_buf);
        m_buf.clear();
        return w;
    }
    /// Appends bytes [from, to) of `src`, copied inside the kernel where it can.
    tessalo::Result<void> copy_from(int src, std::uint64_t from, std::uint64_t to, const fs::path& src_path) {
        TESSALO_TRY(flush());
        auto in = static_cast<off_t>(from);
        while (static_cast<std::uint64_t>(in) < to && m_kernel_copy) {
            const ssize_t n = ::copy_file_range(src, &in, m_file.fd(), nullptr,
                                                static_cast<std::size_t>(to - static_cast<std::uint64_t>(in)), 0);
            if (n > 0) {
                m_written += static_cast<std::uint64_t>(n);
                continue;
            }
            if (n == 0) return tessalo::fail(tessalo::cat(utf8::lossy_path(src_path), ": file ended early"));
            if (errno == EINTR) continue;
            if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) {
                return tessalo::fail(io_error(src_path, errno));
            }
            m_kernel_copy = false;
        }
        std::string buf(std::min<std::uint64_t>(CHUNK, to - std::min<std::uint64_t>(to, in)), '\0');
        while (static_cast<std::uint64_t>(in) < to) {
            const std::size_t len = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), to - in));
            const std::size_t got = TESSALO_TRY(pread_some(src, buf.data(), len, static_cast<std::uint64_t>(in), src_path));
            if (got == 0) return tessalo::fail(tessalo::cat(utf8::lossy_path(src_path), ": file ended early"));
            TESSALO_TRY(m_file.write(std::string_view(buf.data(), got)));
            m_written += got;
            in += static_cast<off_t>(got);
        }
        return {};
    }
    [[nodiscard]] std::uint64_t written() const { return m_written; }

private:
    tessalo::StreamedFile& m_file;
    std::string m_buf;
    std::uint64_t m_written = 0;
    bool m_kernel_copy = true;
};

/// The file's own mode, owner and modification time on the new file.
void copy_attributes(int fd, const struct stat& st, const std::optional<struct timespec>& mtime) {
    (void)::fchmod(fd, st.st_mode & 07777);
    (void)::fchown(fd, st.st_uid, st.st_gid);
    if (mtime) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, *mtime};
        (void)::futimens(fd, times);
    }
}

/// Whether some process holds a rollout open for writing, looked at right before its
/// rename. A walk over every process's descriptors costs about a microsecond per descriptor,
/// too much to repeat for thousands of files; so the run makes one walk first (every file
/// open in any mode) while inotify reports every later open in the rollout folders. A file
/// that was not open then, whose name nobody opened since and that has no other name is
/// open nowhere now; any other file gets a walk of its own.
class WriterLook {
public:
    explicit WriterLook(const std::vector<const SessionChange*>& changed) {
        if (changed.empty()) return;
        std::set<fs::path> folders;
        for (const SessionChange* change : changed) folders.insert(change->path.parent_path());
        m_watch = platform::OpenWatch::start(std::vector<fs::path>(folders.begin(), folders.end()));
        // Only once the watch runs: an open during the walk is then seen by one or the other.
        if (m_watch) m_open = platform::files_open_now();
    }

    /// `st`: the file as opened through its kept original; `links`: its link count before
    /// that original was made.
    bool held_open(const fs::path& path, const struct stat& st, nlink_t links) {
        if (m_watch && links == 1 && !m_open.contains({st.st_dev, st.st_ino}) && !m_watch->maybe_opened(path)) {
            return false;
        }
        return platform::process_writing(st.st_dev, st.st_ino).has_value();
    }

private:
    std::optional<platform::OpenWatch> m_watch;
    std::set<std::pair<dev_t, ino_t>> m_open;
};

enum class Replaced : std::uint8_t { done, left_alone };

tessalo::Result<Replaced> replace_one(const fs::path& home, const SessionChange& change, std::string_view target,
                                      const fs::path& originals_dir, const RunHooks& hooks, WriterLook& look,
                                      AppliedChange& applied) {
    const fs::path& path = change.path;
    struct stat link_st {};
    if (::lstat(path.c_str(), &link_st) != 0) {
        if (is_locked_error(errno) || errno == ENOENT) return Replaced::left_alone;
        return tessalo::fail(io_error(path, errno));
    }
    // A link is left alone: replacing it would put a plain file where the link was.
    if (!S_ISREG(link_st.st_mode)) return Replaced::left_alone;
    // The original is kept in the backup folder first and read through that name, so that
    // this run's own open is not reported as an open of the rollout's name (see WriterLook).
    applied.original = original_place(home, originals_dir, path);
    const bool linked = TESSALO_TRY(link_original(path, applied.original));
    // Until the rename is done the kept original goes again with every way out.
    struct Keep {
        const fs::path* original = nullptr;
        ~Keep() {
            if (original) (void)::unlink(original->c_str());
        }
    } keep{linked ? &applied.original : nullptr};
    // Never an open that blocks: a FIFO planted under the name since the look is refused below.
    tessalo::UniqueFd old_fd(
        ::open((linked ? applied.original : path).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (old_fd.get() < 0) {
        if (is_locked_error(errno) || errno == ENOENT || errno == ELOOP) return Replaced::left_alone;
        return tessalo::fail(io_error(path, errno));
    }
    struct stat before {};
    if (::fstat(old_fd.get(), &before) != 0) return tessalo::fail(io_error(path, errno));
    // The link names whatever was at the path when it was made: a link planted since the
    // look above is left alone too.
    if (!S_ISREG(before.st_mode)) return Replaced::left_alone;

    auto file = tessalo::StreamedFile::create(path, {.mode = 0600, .durable = false});
    if (!file) {
        if (is_locked_error(errno)) return Replaced::left_alone;
        return tessalo::fail(std::move(file.error()).context(utf8::lossy_path(path), tessalo::Shows::outer_and_cause));
    }
    // 1. Copy the original into the sibling, rewriting only the session_meta lines. While
    // the file is still as the scan saw it, the scan's edits are applied and everything
    // between them is copied by the kernel; otherwise it is streamed line by line.
    Sink sink(*file);
    const bool as_scanned = change.mtime && change.size == static_cast<std::uint64_t>(before.st_size) &&
                            change.dev == before.st_dev && change.ino == before.st_ino &&
                            same_time(*change.mtime, before.st_mtim);
    if (as_scanned) {
        std::uint64_t at = 0;
        for (const auto& edit : change.edits) {
            TESSALO_TRY(sink.copy_from(old_fd.get(), at, edit.offset, path));
            TESSALO_TRY(sink.put(edit.replacement));
            at = edit.offset + edit.length;
        }
        TESSALO_TRY(sink.copy_from(old_fd.get(), at, change.size, path));
    } else {
        // Streamed line by line in bounded pieces: a line longer than what is held is
        // copied as it is, or spliced when it may be a session_meta record.
        rollout::LineReader reader(old_fd.get(), LINE_PIECE);
        reader.set_limit(static_cast<std::uint64_t>(before.st_size));
        std::string held;
        LongLine long_line;
        bool streaming = false;
        std::uint64_t line_offset = 0;
        std::uint64_t line_length = 0;
        auto put_line = [&](std::string_view line, std::uint64_t offset) -> tessalo::Result<void> {
            std::string_view content = line;
            if (!content.empty() && content.back() == '\n') content.remove_suffix(1);
            if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
            const LinePlan plan = plan_line(content, offset, target);
            std::uint64_t at = offset;
            for (const auto& edit : plan.edits) {
                TESSALO_TRY(sink.put(line.substr(static_cast<std::size_t>(at - offset), static_cast<std::size_t>(edit.offset - at))));
                TESSALO_TRY(sink.put(edit.replacement));
                at = edit.offset + edit.length;
            }
            return sink.put(line.substr(static_cast<std::size_t>(at - offset)));
        };
        for (;;) {
            std::string_view piece;
            bool ends = false;
            auto more = reader.next_piece(piece, ends);
            if (!more) return tessalo::fail(std::move(more.error())
                .context(utf8::lossy_path(path), tessalo::Shows::outer_and_cause));
            const bool at_end = !*more;
            if (!at_end) {
                line_length += piece.size();
                if (streaming) {
                    (void)long_line.add(piece);  // the bytes are copied as they are either way
                } else {
                    held.append(piece);
                    if (!ends && held.size() > HELD_LINE) {
                        streaming = true;
                        (void)long_line.add(held);
                        std::string().swap(held);
                    }
                }
            }
            if (!ends && !(at_end && line_length > 0)) {
                if (at_end) break;
                continue;
            }
            if (!streaming) {
                TESSALO_TRY(put_line(held, line_offset));
            } else if (long_line.may_be_session_meta()) {
                // Rare: a session_meta record this long is spliced, read a second time.
                const LinePlan plan = TESSALO_TRY(splice_from_file(old_fd.get(), line_offset, line_length, target, path));
                std::uint64_t at = line_offset;
                for (const auto& edit : plan.edits) {
                    TESSALO_TRY(sink.copy_from(old_fd.get(), at, edit.offset, path));
                    TESSALO_TRY(sink.put(edit.replacement));
                    at = edit.offset + edit.length;
                }
                TESSALO_TRY(sink.copy_from(old_fd.get(), at, line_offset + line_length, path));
            } else {
                TESSALO_TRY(sink.copy_from(old_fd.get(), line_offset, line_offset + line_length, path));
            }
            line_offset += line_length;
            line_length = 0;
            held.clear();
            streaming = false;
            long_line = LongLine{};
            if (at_end) break;
        }
    }
    TESSALO_TRY(sink.flush());
    copy_attributes(file->fd(), before, before.st_mtim);
    if (hooks.after_stream) hooks.after_stream(path);

    // 2. The original must be the same file, with the same size and time as when read.
    struct stat after {};
    struct stat now_at_path {};
    if (::fstat(old_fd.get(), &after) != 0) return tessalo::fail(io_error(path, errno));
    if (::lstat(path.c_str(), &now_at_path) != 0 || now_at_path.st_ino != before.st_ino ||
        now_at_path.st_dev != before.st_dev || after.st_size != before.st_size ||
        !same_time(after.st_mtim, before.st_mtim)) {
        return Replaced::left_alone;
    }

    // 3. The original is kept in the backup folder (copied where it could not be linked),
    // then the new file takes its place.
    applied.path = path;
    if (!linked) {
        TESSALO_TRY(copy_original(path, old_fd.get(), static_cast<std::uint64_t>(before.st_size), applied.original));
        keep.original = &applied.original;
    }
    applied.original_linked = linked;
    applied.original_prefix = static_cast<std::uint64_t>(before.st_size);
    applied.new_prefix = sink.written();
    applied.carried = applied.original_prefix;
    applied.original_mtime = before.st_mtim;
    struct stat new_st {};
    if (::fstat(file->fd(), &new_st) != 0) return tessalo::fail(io_error(path, errno));
    applied.new_dev = new_st.st_dev;
    applied.new_ino = new_st.st_ino;
    // A file that a running process (a Codex session mid-turn) holds open for writing is
    // left alone: its later appends would go to the old file once the new one is renamed
    // over it. Looked at as the very last thing before the rename; the next run re-labels
    // it once Codex has closed it.
    bool held_open = false;
    auto committed = file->commit([&]() -> tessalo::Result<void> {
        if (look.held_open(path, before, link_st.st_nlink)) {
            held_open = true;
            return tessalo::fail("held open for writing");
        }
        if (hooks.before_replace) hooks.before_replace(path);
        return {};
    });
    if (!committed) {
        applied.new_ino = 0;  // nothing was replaced: there is nothing to put back
        if (held_open) return Replaced::left_alone;
        return tessalo::fail(std::move(committed.error())
            .context(utf8::lossy_path(path), tessalo::Shows::outer_and_cause));
    }
    keep.original = nullptr;  // renamed: the original stays until the run has ended
    if (hooks.after_replace) hooks.after_replace(path);

    // 4. Lines appended to the old file since the read follow into the new one.
    TESSALO_TRY(carry_over_from(old_fd.get(), applied, false));
    return Replaced::done;
}

}  // namespace

tessalo::Result<void> apply_session_changes(const fs::path& home, const std::vector<const SessionChange*>& changed,
                                            std::string_view target, const fs::path& originals_dir,
                                            const RunHooks& hooks, AppliedSessionChanges& out) {
    WriterLook look(changed);
    for (const SessionChange* change : changed) {
        AppliedChange applied;
        auto done = replace_one(home, *change, target, originals_dir, hooks, look, applied);
        if (!done) {
            // A failure after the rename leaves a replaced file: it must be put back too.
            if (applied.new_ino != 0 && fs::exists(applied.original)) out.applied.push_back(std::move(applied));
            return tessalo::fail(std::move(done.error()));
        }
        if (*done == Replaced::left_alone) {
            out.skipped.push_back(change->path);
            continue;
        }
        out.applied.push_back(std::move(applied));
    }
    return {};
}

tessalo::Result<void> carry_over(AppliedChange& change, bool everything) {
    // A copied original is not the old file: what was appended to that after the first
    // carry-over cannot be reached any more.
    if (!change.original_linked) return {};
    // Most originals got nothing appended: one look at the size settles it without
    // opening the file. A grown one is opened and looked at again.
    struct stat st {};
    if (::lstat(change.original.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::uint64_t>(st.st_size) <= change.carried) {
        return {};
    }
    tessalo::UniqueFd old_fd(::open(change.original.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (old_fd.get() < 0) return tessalo::fail(io_error(change.original, errno));
    return carry_over_from(old_fd.get(), change, everything);
}

namespace {

tessalo::Result<void> restore_one(AppliedChange& change) {
    TESSALO_TRY(carry_over(change, true));
    tessalo::UniqueFd old_fd(::open(change.original.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (old_fd.get() < 0) return tessalo::fail(io_error(change.original, errno));
    tessalo::UniqueFd live = TESSALO_TRY(open_live(change, O_RDONLY));
    struct stat old_st {};
    if (::fstat(old_fd.get(), &old_st) != 0) return tessalo::fail(io_error(change.original, errno));

    auto file = tessalo::StreamedFile::create(change.path, {.mode = 0600, .durable = false});
    if (!file) return tessalo::fail(std::move(file.error())
        .context(utf8::lossy_path(change.path), tessalo::Shows::outer_and_cause));
    // The original's own bytes first, then everything the new file gained after its
    // rewritten part (carried-over and directly appended lines alike).
    std::string buf(CHUNK, '\0');
    auto copy = [&](int src, std::uint64_t from, std::uint64_t to, const fs::path& src_path) -> tessalo::Result<void> {
        std::uint64_t at = from;
        while (at < to) {
            const std::size_t len = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), to - at));
            const std::size_t got = TESSALO_TRY(pread_some(src, buf.data(), len, at, src_path));
            if (got == 0) break;
            TESSALO_TRY(file->write(std::string_view(buf.data(), got)));
            at += got;
        }
        return {};
    };
    TESSALO_TRY(copy(old_fd.get(), 0, change.original_prefix, change.original));
    std::uint64_t copied = change.new_prefix;
    for (;;) {
        struct stat st {};
        if (::fstat(live.get(), &st) != 0) return tessalo::fail(io_error(change.path, errno));
        const auto size = static_cast<std::uint64_t>(st.st_size);
        if (size <= copied) break;
        const std::uint64_t cut = TESSALO_TRY(last_line_end(live.get(), copied, size, change.path));
        if (cut <= copied) break;
        TESSALO_TRY(copy(live.get(), copied, cut, change.path));
        copied = cut;
    }
    const bool untouched = copied == change.new_prefix && change.carried == change.original_prefix;
    copy_attributes(file->fd(), old_st, untouched ? std::optional(change.original_mtime) : std::nullopt);
    if (auto committed = file->commit(); !committed) {
        return tessalo::fail(std::move(committed.error())
            .context(utf8::lossy_path(change.path), tessalo::Shows::outer_and_cause));
    }
    // Whatever reached the replaced file after the last look follows the restored one.
    struct stat st {};
    if (::fstat(live.get(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) > copied) {
        tessalo::UniqueFd restored(::open(change.path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
        if (restored.get() < 0) return tessalo::fail(io_error(change.path, errno));
        TESSALO_TRY(append_range(live.get(), copied, static_cast<std::uint64_t>(st.st_size), restored.get(), change.path,
                                 change.path));
    }
    return {};
}

}  // namespace

std::vector<std::pair<fs::path, std::string>> restore_session_changes(std::vector<AppliedChange>& applied) {
    std::vector<std::pair<fs::path, std::string>> failed;
    for (auto& change : applied) {
        if (auto restored = restore_one(change); !restored) {
            failed.emplace_back(change.path, restored.error().message());
            continue;
        }
        (void)::unlink(change.original.c_str());
    }
    return failed;
}

}  // namespace provider_sync::detail
