#include "streamed_file/streamed_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "core/write_fault.hpp"
#include "core/cat.hpp"
#include "core/os_error.hpp"
#include "platform/clock.hpp"

namespace fs = std::filesystem;

namespace streamed_file {

namespace {

std::atomic<unsigned> g_counter{0};

}  // namespace

tessalo::Result<StreamedFile> StreamedFile::create(fs::path final_path, Options options) {
    const fs::path folder = final_path.parent_path();
    if (int err = tessalo::testing::write_fault_at(tessalo::WriteStep::create_temp, final_path)) {
        return tessalo::fail(tessalo::os_error_text(err));
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path temp = folder / tessalo::cat(PARTIAL_PREFIX, static_cast<long>(::getpid()), '-',
                                                    g_counter.fetch_add(1));
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, options.mode);
        if (fd >= 0) return StreamedFile(std::move(final_path), temp, fd, options.durable);
        if (errno != EEXIST) return tessalo::fail(tessalo::os_error_text(errno));
    }
    return tessalo::fail(tessalo::os_error_text(EEXIST));
}

StreamedFile::StreamedFile(StreamedFile&& other) noexcept
    : m_final(std::move(other.m_final)),
      m_temp(std::move(other.m_temp)),
      m_fd(other.m_fd.release()),
      m_durable(other.m_durable),
      m_done(other.m_done) {
    other.m_done = true;
}

StreamedFile::~StreamedFile() { abandon(); }

tessalo::Result<void> StreamedFile::write(std::string_view bytes) {
    if (m_done) return tessalo::fail("file already closed");
    if (int err = tessalo::testing::write_fault_at(tessalo::WriteStep::write, m_final)) {
        return tessalo::fail(tessalo::os_error_text(err));
    }
    if (int err = tessalo::write_all(m_fd.get(), bytes)) return tessalo::fail(tessalo::os_error_text(err));
    return {};
}

tessalo::Result<void> StreamedFile::commit() {
    if (m_done) return tessalo::fail("file already closed");
    if (int err = tessalo::testing::write_fault_at(tessalo::WriteStep::flush, m_final)) {
        return tessalo::fail(tessalo::os_error_text(err));
    }
    if (m_durable && ::fsync(m_fd.get()) != 0) return tessalo::fail(tessalo::os_error_text(errno));
    if (::close(m_fd.release()) != 0) return tessalo::fail(tessalo::os_error_text(errno));
    if (int err = tessalo::testing::write_fault_at(tessalo::WriteStep::replace, m_final)) {
        return tessalo::fail(tessalo::os_error_text(err));
    }
    if (::rename(m_temp.c_str(), m_final.c_str()) != 0) return tessalo::fail(tessalo::os_error_text(errno));
    m_done = true;
    if (m_durable) {
        const fs::path folder = m_final.parent_path().empty() ? fs::path(".") : m_final.parent_path();
        tessalo::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.get() >= 0) (void)::fsync(dir.get());
    }
    return {};
}

void StreamedFile::abandon() {
    if (m_done) return;
    m_done = true;
    tessalo::UniqueFd closing(m_fd.release());
    ::unlink(m_temp.c_str());
}

void remove_stale_partials(const fs::path& folder) {
    const std::int64_t now_ms = platform::Clock::now_ms();
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        if (!p.filename().native().starts_with(PARTIAL_PREFIX)) continue;
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const std::int64_t mtime_ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
        if (now_ms - mtime_ms >= STALE_PARTIAL_MS) (void)::unlink(p.c_str());
    }
}

}  // namespace streamed_file
