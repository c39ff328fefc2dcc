#include "tessalo/base/atomic_write.hpp"
#include "tessalo/base/write_fault.hpp"
#include "tessalo/base/random.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <mutex>
#include <system_error>
#include <vector>

#include "tessalo/base/cat.hpp"
#include "tessalo/base/dir.hpp"
#include "tessalo/base/fd.hpp"
#include "tessalo/base/os_error.hpp"
#include "tessalo/base/streamed_file.hpp"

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
    auto folder = Dir::open(dir, FolderLink::refuse);
    if (!folder) return folder.error();
    if (::fchmod(folder->fd(), mode) != 0) return errno;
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

/// True for a default temporary name of any file: "." name "." 12 hex ".tmp".
bool is_default_temp_name(std::string_view name) {
    constexpr std::size_t tail = 1 + k_temp_random + 4;
    if (name.size() < 1 + 1 + tail || !name.starts_with('.')) return false;
    return is_temp_name_of(name, name.substr(1, name.size() - 1 - tail));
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
        if (!fill_random(bytes.data(), bytes.size())) {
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

Result<void> create_private_dir(const std::filesystem::path& dir) { return create_dir_all(dir, 0700); }

std::expected<FileLock, int> claim_owned(UniqueFd fd, const std::filesystem::path& name) {
    auto lock = FileLock::take(std::move(fd));
    if (!lock) return lock;
    struct stat held {};
    struct stat named {};
    if (::fstat(lock->fd(), &held) != 0) return std::unexpected(errno);
    if (::lstat(name.c_str(), &named) != 0) return std::unexpected(errno);
    if (held.st_dev != named.st_dev || held.st_ino != named.st_ino) return std::unexpected(ENOENT);
    return lock;
}

std::expected<FileLock, int> create_owned_dir(const std::filesystem::path& dir, mode_t mode) {
    if (::mkdir(dir.c_str(), mode) != 0) return std::unexpected(errno);
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(errno == ELOOP || errno == ENOTDIR ? ENOENT : errno);
    return claim_owned(std::move(fd), dir);
}

namespace {

/// `remove_if_abandoned`, for regular files only unless `folders_too`.
bool remove_abandoned(const std::filesystem::path& path, bool folders_too, const std::function<bool()>& still_abandoned = {}) {
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0) return false;
    // Never a link, a FIFO or a device; a folder only where the caller's own partial
    // folders are meant.
    if (!S_ISREG(named.st_mode) && !(folders_too && S_ISDIR(named.st_mode))) return false;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) return false;
    // A live writer holds this lock until it has renamed or removed its file.
    const auto lock = FileLock::try_take(std::move(fd));
    if (!lock) return false;
    struct stat held {};
    if (::fstat(lock->fd(), &held) != 0 || held.st_dev != named.st_dev || held.st_ino != named.st_ino) return false;
    if (::lstat(path.c_str(), &named) != 0 || held.st_dev != named.st_dev || held.st_ino != named.st_ino) return false;
    if (still_abandoned && !still_abandoned()) return false;
    if (S_ISDIR(held.st_mode)) {
        std::error_code ec;
        return std::filesystem::remove_all(path, ec) > 0 && !ec;
    }
    return ::unlink(path.c_str()) == 0;
}

}  // namespace

bool remove_if_abandoned(const std::filesystem::path& path, const std::function<bool()>& still_abandoned) {
    return remove_abandoned(path, true, still_abandoned);
}

void remove_abandoned_temps_of(const std::filesystem::path& path) {
    const auto target = path.filename().string();
    const auto parent = path.parent_path();
    for (const auto& name : names_in(parent, FolderLink::follow, [&](std::string_view n) { return is_temp_name_of(n, target); }))
        (void)remove_abandoned(parent / name, false);
}

void remove_abandoned_temps_in(const std::filesystem::path& dir) {
    for (const auto& name : names_in(dir, FolderLink::follow, is_default_temp_name)) (void)remove_abandoned(dir / name, false);
}

Result<void> atomic_write(const std::filesystem::path& path, std::string_view bytes) {
    return atomic_write(path, bytes, AtomicWriteOptions{});
}

Result<void> atomic_write_private(const std::filesystem::path& path, std::string_view bytes) {
    return atomic_write_private(path, bytes, AtomicWriteOptions{});
}

Result<void> atomic_write_private(const std::filesystem::path& path, std::string_view bytes,
                                  AtomicWriteOptions options) {
    options.file_mode = 0600;
    options.dir_mode = 0700;
    return atomic_write(path, bytes, options);
}

Result<void> atomic_write(const std::filesystem::path& path, std::string_view bytes,
                          const AtomicWriteOptions& options) {
    auto describe = [&](WriteStep step, int err, const std::filesystem::path& where) {
        if (options.describe) return options.describe(step, err, where);
        switch (step) {
            case WriteStep::create_parent:
                return Error(os_error_text(err)).context(cat("failed to create directory ", where));
            case WriteStep::replace: return os_error(cat("failed to replace ", path, " with ", where), err);
            default: return os_error(cat("failed to write temp file ", where), err);
        }
    };

    if (options.max_bytes != 0 && bytes.size() > options.max_bytes)
        return fail(cat(path.string(), " 超过 ", options.max_bytes, " 字节，已拒绝写入"));

    const auto parent = path.parent_path();
    if (!parent.empty()) {
        if (int err = make_dirs(parent, options.dir_mode)) return fail(describe(WriteStep::create_parent, err, parent));
    }
    // What killed writes of this file left (its keys, often) goes now; a temporary file a
    // live write still owns is locked and stays.
    if (!options.temp_name) remove_abandoned_temps_of(path);

    // A fresh name for every write, created exclusively and never through a link: a file
    // or link planted at some name is never opened, and two writers (in this process or
    // another) never share a temporary file.
    auto file = TESSALO_TRY(StreamedFile::create(
        path, {.mode = options.file_mode,
               .exact_mode = true,
               .durable = true,
               .owned_temp = true,
               .temp_name = options.temp_name ? options.temp_name : [&path] { return default_temp_name(path); },
               .describe = describe}));
    TESSALO_TRY(file.write(bytes));
    return file.commit(options.before_replace);
}

}  // namespace tessalo
