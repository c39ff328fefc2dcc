#include "core/atomic_write.hpp"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>

#include "core/cat.hpp"
#include "core/fd.hpp"
#include "core/os_error.hpp"

namespace tessalo {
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

/// Twelve random hexadecimal digits for a temporary name (the process id and a counter
/// when the generator fails; O_EXCL keeps the name safe either way).
std::string random_part() {
    std::array<unsigned char, 6> b{};
    if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) return cat(::getpid(), "-", g_unique.fetch_add(1));
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : b) {
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 0x0F]);
    }
    return out;
}

/// `create_dir_all` by error number: 0, or the errno to report.
int make_dirs(const std::filesystem::path& dir, mode_t mode) {
    if (dir.empty()) return 0;
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (errno != ENOENT) return errno;
    auto parent = dir.parent_path();
    if (!parent.empty() && parent != dir) {
        if (int err = make_dirs(parent, mode)) return err;
    }
    if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return errno;
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ENOTDIR;
    return 0;
}

}  // namespace

std::filesystem::path temp_path_for(const std::filesystem::path& path) {
    // The target's extension followed by ".tmp" ("tmp" without one) always comes out as
    // the whole file name plus ".tmp".
    auto temp = path;
    temp += ".tmp";
    return temp;
}

Result<void> create_dir_all(const std::filesystem::path& dir, mode_t mode) {
    if (int err = make_dirs(dir, mode)) {
        errno = err;  // for callers that classify the failure by errno
        return fail(os_error_text(err));
    }
    return {};
}

Result<void> atomic_write(const std::filesystem::path& path, std::string_view bytes) {
    return atomic_write(path, bytes, AtomicWriteOptions{});
}

Result<void> atomic_write_private(const std::filesystem::path& path, std::string_view bytes) {
    return atomic_write(path, bytes, AtomicWriteOptions{.file_mode = 0600, .dir_mode = 0700});
}

Result<void> atomic_write(const std::filesystem::path& path, std::string_view bytes,
                          const AtomicWriteOptions& options) {
    auto error = [&](WriteStep step, int err, const std::filesystem::path& where) {
        if (options.describe) return fail(options.describe(step, err, where));
        switch (step) {
            case WriteStep::create_parent:
                return fail(Error(os_error_text(err)).context(cat("failed to create directory ", where)));
            case WriteStep::replace: return fail(os_error(cat("failed to replace ", path, " with ", where), err));
            default: return fail(os_error(cat("failed to write temp file ", where), err));
        }
    };

    const auto parent = path.parent_path();
    if (!parent.empty()) {
        if (int err = make_dirs(parent, options.dir_mode)) return error(WriteStep::create_parent, err, parent);
    }

    std::optional<InFlightEntry> entry;
    std::filesystem::path temp;
    int raw_fd = -1;
    if (options.unique_temp) {
        const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
        for (int attempt = 0; attempt < 16 && raw_fd < 0; ++attempt) {
            temp = parent / cat(".", path.filename(), ".", random_part(), ".tmp");
            raw_fd = ::open(temp.c_str(), flags, options.file_mode);
            if (raw_fd < 0 && errno != EEXIST) break;
        }
    } else {
        entry.emplace(path);
        temp = temp_path_for(path);
        int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
        if (entry->shared()) {
            // Another writer of this path owns the plain temporary name right now.
            temp += cat(".", ::getpid(), ".", g_unique.fetch_add(1));
            flags |= O_EXCL;
        } else {
            flags |= O_TRUNC;
        }
        raw_fd = ::open(temp.c_str(), flags, options.file_mode);
    }
    // Never unlink what we could not open: it may be someone else's file or link.
    if (raw_fd < 0) return error(WriteStep::create_temp, errno, temp);
    UniqueFd fd(raw_fd);

    auto temp_error = [&](WriteStep step, int err) {
        ::unlink(temp.c_str());
        return error(step, err, temp);
    };
    // A left-over temporary file keeps its old mode through O_TRUNC, and the umask may
    // have taken bits away from a new one; set ours.
    if (::fchmod(fd.get(), options.file_mode) != 0) return temp_error(WriteStep::set_mode, errno);
    if (int err = write_all(fd.get(), bytes)) return temp_error(WriteStep::write, err);
    if (::fsync(fd.get()) != 0) return temp_error(WriteStep::flush, errno);
    if (::close(fd.release()) != 0) return temp_error(WriteStep::flush, errno);

    if (options.before_replace) {
        if (auto checked = options.before_replace(); !checked) {
            ::unlink(temp.c_str());
            return checked;
        }
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) return temp_error(WriteStep::replace, errno);
    // Make the rename itself durable; a failure here changes nothing the caller can act on.
    UniqueFd dir(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) (void)::fsync(dir.get());
    return {};
}

}  // namespace tessalo
