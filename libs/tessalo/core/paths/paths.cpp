#include "tessalo/core/paths/paths.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "tessalo/base/atomic_write.hpp"
#include "tessalo/base/cat.hpp"
#include "tessalo/base/dir.hpp"
#include "tessalo/base/fd.hpp"
#include "tessalo/base/os_error.hpp"
#include "tessalo/platform/env.hpp"

namespace paths {

namespace detail {
std::optional<std::filesystem::path> passwd_home() {
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(hint > 0 ? static_cast<std::size_t>(hint) : 4096);
    struct passwd pw {};
    struct passwd* result = nullptr;
    for (;;) {
        int rc = getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result);
        if (rc == ERANGE && buf.size() < (1u << 20)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        if (rc != 0 || !result || !result->pw_dir || result->pw_dir[0] == '\0') return std::nullopt;
        return std::filesystem::path(result->pw_dir);
    }
}
}  // namespace detail

std::optional<std::filesystem::path> user_home() {
    if (auto home = platform::env::get("HOME"); home && !home->empty()) return std::filesystem::path(*home);
    return detail::passwd_home();
}

std::filesystem::path default_app_state_dir() {
    auto home = user_home();
    return home ? *home / APP_STATE_DIR_NAME : std::filesystem::path(APP_STATE_DIR_NAME);
}

std::filesystem::path default_settings_path() { return default_app_state_dir() / "settings.json"; }
std::filesystem::path default_latest_status_path() { return default_app_state_dir() / "latest-status.json"; }
std::filesystem::path default_diagnostic_log_path() { return default_app_state_dir() / "tessalo.log"; }
std::filesystem::path default_diagnostic_upload_queue_path() {
    return default_app_state_dir() / "diagnostic-upload-queue.json";
}
std::filesystem::path default_diagnostic_upload_preferences_path() {
    return default_app_state_dir() / "diagnostic-upload.json";
}
std::filesystem::path default_locks_dir() { return default_app_state_dir() / "locks"; }
std::filesystem::path default_backups_dir() { return default_app_state_dir() / "backups"; }
std::filesystem::path default_native_catalog_cache_dir() { return default_app_state_dir() / "native-model-catalogs"; }

namespace {

/// Gives the file or folder open on `fd` the mode `wanted` when it has other bits and
/// belongs to the current user; true when the mode changed.
bool tighten(int fd, mode_t wanted) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) return false;
    if ((st.st_mode & 07777 & ~wanted) == 0) return false;
    return ::fchmod(fd, wanted) == 0;
}

/// Tightens the folder `dir` and the regular files directly in it; appends what changed.
void tighten_folder(const std::filesystem::path& dir, std::vector<std::filesystem::path>& changed) {
    auto folder = tessalo::Dir::open(dir, tessalo::FolderLink::refuse);
    if (!folder) return;  // missing, a link or not a folder: nothing of ours to tighten
    struct stat st {};
    if (::fstat(folder->fd(), &st) != 0 || st.st_uid != ::geteuid()) return;
    if (tighten(folder->fd(), 0700)) changed.push_back(dir);
    const auto names = folder->names();
    if (!names) return;
    for (const auto& name : *names) {
        const auto entry = folder->stat_entry(name);
        if (!entry || tessalo::entry_kind(*entry) != tessalo::EntryKind::file) continue;
        // O_NONBLOCK: something swapped in for a FIFO meanwhile never blocks the start.
        tessalo::UniqueFd file(::openat(folder->fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (file.get() < 0) continue;
        struct stat fst {};
        if (::fstat(file.get(), &fst) != 0 || !S_ISREG(fst.st_mode)) continue;
        if (tighten(file.get(), 0600)) changed.push_back(dir / name);
    }
}

}  // namespace

std::vector<std::filesystem::path> tighten_state_permissions() {
    std::vector<std::filesystem::path> changed;
    tighten_folder(default_app_state_dir(), changed);
    tighten_folder(default_native_catalog_cache_dir(), changed);
    return changed;
}

tessalo::Result<std::filesystem::path> ensure_backups_dir() {
    const auto dir = default_backups_dir();
    const auto parent = dir.parent_path();
    if (auto made = tessalo::create_private_dir(parent); !made)
        return tessalo::fail(std::move(made.error()).context(tessalo::cat("failed to create directory ", parent)));
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return tessalo::fail(tessalo::os_error(tessalo::cat("failed to create directory ", dir), errno));
    // Opened without following a link, so the mode is set on this folder and nothing else.
    auto folder = tessalo::Dir::open(dir, tessalo::FolderLink::refuse);
    if (!folder) return tessalo::fail(tessalo::os_error(tessalo::cat("failed to create directory ", dir), folder.error()));
    if (::fchmod(folder->fd(), 0700) != 0)
        return tessalo::fail(tessalo::os_error(tessalo::cat("failed to set permissions of ", dir), errno));
    return dir;
}

}  // namespace paths
