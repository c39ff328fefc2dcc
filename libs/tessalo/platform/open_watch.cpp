#include "tessalo/platform/open_watch.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace fs = std::filesystem;

namespace platform {

std::optional<OpenWatch> OpenWatch::start(const std::vector<fs::path>& folders) {
    tessalo::UniqueFd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (fd.get() < 0) return std::nullopt;
    OpenWatch watch(std::move(fd));
    for (const auto& folder : folders) {
        const int wd = ::inotify_add_watch(watch.m_fd.get(), folder.c_str(), IN_OPEN | IN_ONLYDIR);
        if (wd < 0) return std::nullopt;
        watch.m_folders[wd] = folder;
        watch.m_opened[folder];
    }
    return watch;
}

void OpenWatch::drain() {
    alignas(struct inotify_event) char buf[16384];
    for (;;) {
        const ssize_t n = ::read(m_fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // EAGAIN: nothing more waiting
        for (ssize_t at = 0; at < n;) {
            struct inotify_event event;
            std::memcpy(&event, buf + at, sizeof event);
            if (event.mask & IN_Q_OVERFLOW) m_lost = true;
            if ((event.mask & IN_OPEN) && event.len > 0) {
                if (auto folder = m_folders.find(event.wd); folder != m_folders.end()) {
                    m_opened[folder->second].insert(std::string(buf + at + sizeof event));
                }
            }
            at += static_cast<ssize_t>(sizeof event + event.len);
        }
    }
}

bool OpenWatch::maybe_opened(const fs::path& path) {
    drain();
    if (m_lost) return true;
    const auto folder = m_opened.find(path.parent_path());
    if (folder == m_opened.end()) return true;
    return folder->second.contains(path.filename().string());
}

}  // namespace platform
