#include "tessalo/platform/proc.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "tessalo/base/cat.hpp"
#include "tessalo/base/dir.hpp"
#include "tessalo/base/fd.hpp"
#include "tessalo/base/os_error.hpp"

namespace platform {
namespace {

tessalo::Result<std::filesystem::path> read_link(const std::string& link) {
    std::string buf(256, '\0');
    for (;;) {
        ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
        if (n < 0) return tessalo::fail(tessalo::os_error(errno));
        if (static_cast<std::size_t>(n) < buf.size()) {
            buf.resize(static_cast<std::size_t>(n));
            break;
        }
        buf.resize(buf.size() * 2);
    }
    constexpr std::string_view deleted = " (deleted)";
    if (buf.size() > deleted.size() && buf.ends_with(deleted)) buf.resize(buf.size() - deleted.size());
    return std::filesystem::path(buf);
}

}  // namespace

tessalo::Result<std::filesystem::path> current_exe() { return read_link("/proc/self/exe"); }

tessalo::Result<std::filesystem::path> exe_path_of_pid(pid_t pid) {
    if (pid <= 0) return tessalo::fail(tessalo::os_error(ESRCH));
    return read_link(tessalo::cat("/proc/", static_cast<long>(pid), "/exe"));
}

tessalo::Result<std::vector<pid_t>> process_ids() {
    auto names = tessalo::list_names("/proc", tessalo::FolderLink::follow);
    if (!names) return tessalo::fail(tessalo::os_error(names.error()));
    std::vector<pid_t> pids;
    for (const std::string& name : *names) {
        std::int32_t pid = 0;
        auto [ptr, perr] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (perr != std::errc() || ptr != name.data() + name.size() || pid < 2) continue;
        pids.push_back(pid);
    }
    std::sort(pids.begin(), pids.end());
    return pids;
}

namespace {

/// The "flags:" value (octal) of an `fdinfo` file, none when it cannot be read.
std::optional<unsigned long> fdinfo_flags(int fdinfo_dir, const std::string& fd_name) {
    tessalo::UniqueFd fd(::openat(fdinfo_dir, fd_name.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::nullopt;
    char buf[256];
    ssize_t n;
    do {
        n = ::read(fd.get(), buf, sizeof buf);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return std::nullopt;
    const std::string_view text(buf, static_cast<std::size_t>(n));
    const auto at = text.find("flags:");
    if (at == std::string_view::npos) return std::nullopt;
    std::size_t i = at + 6;
    while (i < text.size() && (text[i] == '\t' || text[i] == ' ')) ++i;
    unsigned long flags = 0;
    auto [ptr, err] = std::from_chars(text.data() + i, text.data() + text.size(), flags, 8);
    if (err != std::errc() || ptr == text.data() + i) return std::nullopt;
    return flags;
}

/// Calls `fn(pid, base, fd name, what it names)` for every descriptor of every process that
/// can be looked into, until `fn` answers true.
template <typename Fn>
void for_each_descriptor(Fn&& fn) {
    auto pids = process_ids();
    if (!pids) return;
    for (const pid_t pid : *pids) {
        const std::string base = tessalo::cat("/proc/", static_cast<long>(pid));
        auto fds = tessalo::Dir::open(base + "/fd", tessalo::FolderLink::refuse);
        if (!fds) continue;  // another user's, or gone
        auto names = fds->names();
        if (!names) continue;
        for (const std::string& name : *names) {
            // Each entry stands for the open file itself: stat through it names its device and inode.
            struct stat st {};
            if (::fstatat(fds->fd(), name.c_str(), &st, 0) != 0) continue;
            if (fn(pid, base, name, st)) return;
        }
    }
}

/// True when the descriptor `name` of the process at `base` has write access.
bool writable(const std::string& base, const std::string& name) {
    auto fdinfo = tessalo::Dir::open(base + "/fdinfo", tessalo::FolderLink::refuse);
    if (!fdinfo) return false;
    const auto flags = fdinfo_flags(fdinfo->fd(), name);
    if (!flags) return false;  // closed meanwhile
    const unsigned long access = *flags & O_ACCMODE;
    return access == O_WRONLY || access == O_RDWR;
}

}  // namespace

std::optional<pid_t> process_writing(dev_t dev, ino_t ino) {
    std::optional<pid_t> found;
    for_each_descriptor([&](pid_t pid, const std::string& base, const std::string& name, const struct stat& st) {
        if (st.st_dev != dev || st.st_ino != ino || !writable(base, name)) return false;
        found = pid;
        return true;
    });
    return found;
}

std::set<std::pair<dev_t, ino_t>> files_open_now() {
    std::set<std::pair<dev_t, ino_t>> out;
    for_each_descriptor([&](pid_t, const std::string&, const std::string&, const struct stat& st) {
        if (S_ISREG(st.st_mode)) out.emplace(st.st_dev, st.st_ino);
        return false;
    });
    return out;
}

}  // namespace platform
