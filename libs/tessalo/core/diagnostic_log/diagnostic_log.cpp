#include "tessalo/core/diagnostic_log/diagnostic_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <exception>

#include "tessalo/base/atomic_write.hpp"
#include "tessalo/base/cat.hpp"
#include "tessalo/base/fd.hpp"
#include "tessalo/base/os_error.hpp"
#include "tessalo/core/paths/paths.hpp"
#include "tessalo/platform/clock.hpp"

namespace diagnostic_log {

std::uint64_t now_ms() {
    const std::int64_t ms = platform::Clock::now_ms();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::filesystem::path diagnostic_log_path() { return paths::default_diagnostic_log_path(); }

std::string format_record(std::uint64_t timestamp_ms, std::uint32_t pid, std::string_view event,
                          const json::Value& detail) {
    json::Writer w;
    w.begin_object();
    w.key("timestamp_ms").number_u(timestamp_ms);
    w.key("pid").number_u(pid);
    w.key("event").string(event);
    w.key("detail").value(detail);
    w.end_object();
    std::string line = w.take();
    line.push_back('\n');
    return line;
}

tessalo::Result<void> append_diagnostic_log_at(const std::filesystem::path& log_path, std::string_view event,
                                               const json::Value& detail) {
    // The state folder is private (0700, set exactly whatever the umask) when this write
    // creates it.
    if (auto parent = log_path.parent_path(); !parent.empty()) {
        if (auto r = tessalo::create_private_dir(parent); !r) return r;
    }
    const auto pid = static_cast<std::uint32_t>(::getpid());
    std::string line;
    try {
        line = format_record(now_ms(), pid, event, detail);
    } catch (const std::exception& e) {
        line = format_record(now_ms(), pid, "diagnostic_log.serialization_failed",
                             json::Value::object({{"message", e.what()}}));
    }

    // Never through a link planted at the log's name, never waiting on a FIFO there (with
    // no reader the open fails at once), and only into a regular file.
    tessalo::UniqueFd fd(::open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600));
    if (fd.get() < 0) return tessalo::fail(tessalo::os_error(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return tessalo::fail(tessalo::os_error(errno));
    if (!S_ISREG(st.st_mode)) return tessalo::fail(tessalo::cat(log_path.string(), " 不是普通文件，已拒绝写入"));
    // The log names paths and errors: 0600 whatever the umask or an older, wider mode.
    if ((st.st_mode & 07777) != 0600 && ::fchmod(fd.get(), 0600) != 0) return tessalo::fail(tessalo::os_error(errno));
    ::fcntl(fd.get(), F_SETFL, O_APPEND);
    // One write() per line: with O_APPEND the kernel places the whole buffer at the end
    // of the file atomically with respect to other appenders.
    // A short write only happens when the disk fills up; write_all finishes the line anyway.
    int err = tessalo::write_all(fd.get(), line);
    if (::close(fd.release()) != 0 && err == 0) err = errno;
    if (err != 0) return tessalo::fail(tessalo::os_error(err));
    return {};
}

tessalo::Result<void> append_diagnostic_log(std::string_view event, const json::Value& detail) {
    return append_diagnostic_log_at(diagnostic_log_path(), event, detail);
}

}  // namespace diagnostic_log
