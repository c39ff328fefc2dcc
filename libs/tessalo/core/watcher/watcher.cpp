#include "tessalo/core/watcher/watcher.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tessalo/base/atomic_write.hpp"
#include "tessalo/base/fd.hpp"
#include "tessalo/base/os_error.hpp"
#include "tessalo/core/paths/paths.hpp"

namespace watcher {

std::filesystem::path default_watcher_disabled_flag() { return paths::default_app_state_dir() / FLAG_NAME; }

bool is_enabled_at(const std::filesystem::path& flag) {
    struct stat st {};
    return ::stat(flag.c_str(), &st) != 0;
}

tessalo::Result<void> enable_watcher_at(const std::filesystem::path& state_dir) {
    const auto flag = state_dir / FLAG_NAME;
    if (is_enabled_at(flag)) return {};
    if (::unlink(flag.c_str()) != 0) return tessalo::fail(tessalo::os_error(errno));
    return {};
}

tessalo::Result<void> enable_watcher() { return enable_watcher_at(paths::default_app_state_dir()); }

tessalo::Result<void> disable_watcher_at(const std::filesystem::path& state_dir) {
    // The state folder is private (0700 exactly when created here); the flag is a private
    // file, never written through a link and never a FIFO that would block the open.
    if (auto r = tessalo::create_private_dir(state_dir); !r) return r;
    const auto flag = state_dir / FLAG_NAME;
    tessalo::UniqueFd fd(::open(flag.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    if (fd.get() < 0) return tessalo::fail(tessalo::os_error(errno));
    if (::fchmod(fd.get(), 0600) != 0) return tessalo::fail(tessalo::os_error(errno));
    int err = tessalo::write_all(fd.get(), FLAG_CONTENT);
    if (::close(fd.release()) != 0 && err == 0) err = errno;
    if (err) return tessalo::fail(tessalo::os_error(err));
    return {};
}

tessalo::Result<void> disable_watcher() { return disable_watcher_at(paths::default_app_state_dir()); }

tessalo::Result<void> install_watcher(const std::filesystem::path&, std::uint16_t) {
    return tessalo::fail("watcher install is only supported on Windows");
}

}  // namespace watcher
