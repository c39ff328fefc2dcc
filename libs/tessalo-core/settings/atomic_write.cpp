#include "settings/atomic_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>

#include "core/cat.hpp"
#include "core/fd.hpp"
#include "core/os_error.hpp"

namespace settings {
namespace {

// Paths with a write in flight in this process, and how many writers each has.
struct InFlight {
    std::mutex mutex;
    std::map<std::filesystem::path, int> writers;
};

InFlight& in_flight() {
    static InFlight s;
    return s;
}

class InFlightEntry {
public:
    explicit InFlightEntry(std::filesystem::path path) : m_path(std::move(path)) {
        std::lock_guard lock(in_flight().mutex);
        m_shared = in_flight().writers[m_path]++ > 0;
    }
    ~InFlightEntry() {
        std::lock_guard lock(in_flight().mutex);
        auto it = in_flight().writers.find(m_path);
        if (it != in_flight().writers.end() && --it->second == 0) in_flight().writers.erase(it);
    }
    InFlightEntry(const InFlightEntry&) = delete;
    InFlightEntry& operator=(const InFlightEntry&) = delete;
    /// True when another writer of the same path was already running.
    [[nodiscard]] bool shared() const { return m_shared; }

private:
    std::filesystem::path m_path;
    bool m_shared = false;
};

std::atomic<std::uint64_t> g_unique{0};

}  // namespace

std::filesystem::path temp_path_for(const std::filesystem::path& path) {
    // The target's extension followed by ".tmp" ("tmp" without one) always comes out as
    // the whole file name plus ".tmp".
    auto temp = path;
    temp += ".tmp";
    return temp;
}

tessalo::Result<void> create_dir_all(const std::filesystem::path& dir, mode_t mode) {
    if (dir.empty()) return {};
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return tessalo::fail(tessalo::os_error_text(ENOTDIR));
    }
    if (errno != ENOENT) return tessalo::fail(tessalo::os_error_text(errno));
    auto parent = dir.parent_path();
    if (!parent.empty() && parent != dir) {
        if (auto r = create_dir_all(parent, mode); !r) return r;
    }
    if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return tessalo::fail(tessalo::os_error_text(errno));
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return tessalo::fail(tessalo::os_error_text(ENOTDIR));
    return {};
}

tessalo::Result<void> atomic_write(const std::filesystem::path& path, std::string_view bytes) {
    return atomic_write(path, bytes, AtomicWriteOptions{});
}

tessalo::Result<void> atomic_write_private(const std::filesystem::path& path, std::string_view bytes) {
    return atomic_write(path, bytes, AtomicWriteOptions{.file_mode = 0600, .dir_mode = 0700});
}

tessalo::Result<void> atomic_write(const std::filesystem::path& path, std::string_view bytes,
                                   const AtomicWriteOptions& options) {
    const auto parent = path.parent_path();
    if (!parent.empty()) {
        if (auto r = create_dir_all(parent, options.dir_mode); !r)
            return tessalo::fail(std::move(r.error()).context(tessalo::cat("failed to create directory ", parent)));
    }

    InFlightEntry entry(path);
    auto temp = temp_path_for(path);
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
    if (entry.shared()) {
        // Another writer of this path owns the plain temporary name right now.
        temp += tessalo::cat(".", ::getpid(), ".", g_unique.fetch_add(1));
        flags |= O_EXCL;
    } else {
        flags |= O_TRUNC;
    }

    auto temp_error = [&](int err) {
        ::unlink(temp.c_str());
        return tessalo::fail(tessalo::os_error(tessalo::cat("failed to write temp file ", temp), err));
    };

    tessalo::UniqueFd fd(::open(temp.c_str(), flags, options.file_mode));
    if (fd.get() < 0) {
        int err = errno;
        // Never unlink what we could not open: it may be someone else's file or link.
        return tessalo::fail(tessalo::os_error(tessalo::cat("failed to write temp file ", temp), err));
    }
    // A left-over temporary file keeps its old mode through O_TRUNC; set ours.
    if (::fchmod(fd.get(), options.file_mode) != 0) return temp_error(errno);
    if (int err = tessalo::write_all(fd.get(), bytes)) return temp_error(err);
    if (::fsync(fd.get()) != 0) return temp_error(errno);
    if (::close(fd.release()) != 0) return temp_error(errno);

    if (::rename(temp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return tessalo::fail(tessalo::os_error(tessalo::cat("failed to replace ", path, " with ", temp), err));
    }
    // Make the rename itself durable; a failure here changes nothing the caller can act on.
    int dfd = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        (void)::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

}  // namespace settings
