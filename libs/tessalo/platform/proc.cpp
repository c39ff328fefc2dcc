#include "tessalo/platform/proc.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "tessalo/base/cat.hpp"
#include "tessalo/base/dir.hpp"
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

}  // namespace platform
