#include "paths/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <vector>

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

}  // namespace paths
