#include "paths/paths.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/atomic_write.hpp"
#include "core/cat.hpp"
#include "core/fd.hpp"
#include "core/os_error.hpp"
#include "platform/env.hpp"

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

tessalo::Result<std::filesystem::path> ensure_backups_dir() {
    const auto dir = default_backups_dir();
    const auto parent = dir.parent_path();
    if (auto made = tessalo::create_dir_all(parent, 0700); !made)
        return tessalo::fail(std::move(made.error()).context(tessalo::cat("failed to create directory ", parent)));
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return tessalo::fail(tessalo::os_error(tessalo::cat("failed to create directory ", dir), errno));
    // Opened without following a link, so the mode is set on this folder and nothing else.
    tessalo::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return tessalo::fail(tessalo::os_error(tessalo::cat("failed to create directory ", dir), errno));
    if (::fchmod(fd.get(), 0700) != 0)
        return tessalo::fail(tessalo::os_error(tessalo::cat("failed to set permissions of ", dir), errno));
    return dir;
}

}  // namespace paths
