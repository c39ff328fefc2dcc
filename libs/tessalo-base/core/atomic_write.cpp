#include "core/atomic_write.hpp"
#include "core/write_fault.hpp"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <mutex>

#include "core/cat.hpp"
#include "core/fd.hpp"
#include "core/os_error.hpp"

namespace tessalo {
namespace {

constexpr std::string_view k_hex = "0123456789abcdef";
constexpr std::size_t k_temp_random = 12;

std::atomic<std::uint64_t> g_unique{0};

struct FaultSeam {
    std::mutex mutex;
    testing::WriteFault fault;
};

FaultSeam& fault_seam() {
    static FaultSeam s;
    return s;
}

/// The errno the test seam injects at `step`, or 0.
int injected(WriteStep step, const std::filesystem::path& target) {
    testing::WriteFault fault;
    {
        std::lock_guard lock(fault_seam().mutex);
        fault = fault_seam().fault;
    }
    return fault ? fault(step, target) : 0;
}

bool is_private_mode(mode_t mode) { return (mode & 077) == 0; }

/// Sets `mode` on the folder `dir` itself (never on a link's target).
int set_folder_mode(const std::filesystem::path& dir, mode_t mode) {
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return errno;
    if (::fchmod(fd.get(), mode) != 0) return errno;
    return 0;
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
    if (::mkdir(dir.c_str(), mode) != 0) {
        if (errno != EEXIST) return errno;
    } else if (is_private_mode(mode)) {
        // The umask may only take bits away; a private folder gets exactly its mode, and a
        // wide umask (000) can never open it to others.
        if (int err = set_folder_mode(dir, mode)) return err;
    }
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ENOTDIR;
    return 0;
}

std::string default_temp_name(const std::filesystem::path& path) {
    return cat(".", path.filename().string(), ".", random_text(k_temp_random, k_hex), ".tmp");
}

}  // namespace

namespace testing {
int write_fault_at(WriteStep step, const std::filesystem::path& target) { return injected(step, target); }

void set_write_fault(WriteFault fault) {
    std::lock_guard lock(fault_seam().mutex);
    fault_seam().fault = std::move(fault);
}
}  // namespace testing

std::string random_text(std::size_t count, std::string_view alphabet) {
    std::string out;
    out.reserve(count);
    std::array<unsigned char, 64> bytes{};
    while (out.size() < count) {
        if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
            // Practically never; the exclusive create keeps a name safe even when guessable.
            auto seed = cat(::getpid(), g_unique.fetch_add(1));
            for (std::size_t i = 0; i < bytes.size(); ++i)
                bytes[i] = static_cast<unsigned char>(seed[i % seed.size()] + i * 31);
        }
        // Rejection sampling keeps every character equally likely.
        const std::size_t usable = 256 - 256 % alphabet.size();
        for (unsigned char b : bytes) {
            if (out.size() == count) break;
            if (b < usable) out.push_back(alphabet[b % alphabet.size()]);
        }
    }
    return out;
}

std::filesystem::path temp_path_for(const std::filesystem::path& path) {
    auto temp = path;
    temp += ".tmp";
    return temp;
}

bool is_temp_name_of(std::string_view name, std::string_view target_name) {
    // "." target "." 12 hex ".tmp"
    if (target_name.empty() || name.size() != 1 + target_name.size() + 1 + k_temp_random + 4) return false;
    if (!name.starts_with('.') || name.substr(1, target_name.size()) != target_name || !name.ends_with(".tmp"))
        return false;
    auto rest = name.substr(1 + target_name.size());
    if (rest[0] != '.') return false;
    for (char c : rest.substr(1, k_temp_random))
        if (k_hex.find(c) == std::string_view::npos) return false;
    return true;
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

    // A fresh name for every write, created exclusively and never through a link: a file
    // or link planted at some name is never opened, and two writers (in this process or
    // another) never share a temporary file.
    std::filesystem::path temp;
    int raw_fd = -1;
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int open_err = injected(WriteStep::create_temp, path);
    for (int attempt = 0; attempt < 16 && raw_fd < 0 && open_err == 0; ++attempt) {
        temp = parent / (options.temp_name ? options.temp_name() : default_temp_name(path));
        raw_fd = ::open(temp.c_str(), flags, options.file_mode);
        if (raw_fd < 0 && errno != EEXIST) open_err = errno;  // EEXIST: try another name
    }
    if (temp.empty()) temp = parent / default_temp_name(path);
    // Never unlink what we could not open: it may be someone else's file or link.
    if (raw_fd < 0) return error(WriteStep::create_temp, open_err != 0 ? open_err : EEXIST, temp);
    UniqueFd fd(raw_fd);

    auto temp_error = [&](WriteStep step, int err) {
        ::unlink(temp.c_str());
        return error(step, err, temp);
    };
    // The umask may have taken bits away from the new file; set ours.
    if (int err = injected(WriteStep::set_mode, path)) return temp_error(WriteStep::set_mode, err);
    if (::fchmod(fd.get(), options.file_mode) != 0) return temp_error(WriteStep::set_mode, errno);
    if (int err = injected(WriteStep::write, path)) return temp_error(WriteStep::write, err);
    if (int err = write_all(fd.get(), bytes)) return temp_error(WriteStep::write, err);
    if (int err = injected(WriteStep::flush, path)) return temp_error(WriteStep::flush, err);
    if (::fsync(fd.get()) != 0) return temp_error(WriteStep::flush, errno);
    if (::close(fd.release()) != 0) return temp_error(WriteStep::flush, errno);

    if (options.before_replace) {
        if (auto checked = options.before_replace(); !checked) {
            ::unlink(temp.c_str());
            return checked;
        }
    }
    if (int err = injected(WriteStep::replace, path)) return temp_error(WriteStep::replace, err);
    if (::rename(temp.c_str(), path.c_str()) != 0) return temp_error(WriteStep::replace, errno);
    // Make the rename itself durable; a failure here changes nothing the caller can act on.
    UniqueFd dir(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) (void)::fsync(dir.get());
    return {};
}

}  // namespace tessalo
