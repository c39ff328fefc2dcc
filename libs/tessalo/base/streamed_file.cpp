#include "tessalo/base/streamed_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

#include "tessalo/base/cat.hpp"
#include "tessalo/base/dir.hpp"
#include "tessalo/base/os_error.hpp"
#include "tessalo/base/write_fault.hpp"

namespace fs = std::filesystem;

namespace tessalo {

namespace {

std::atomic<unsigned> g_counter{0};

std::string default_partial_name() {
    return cat(PARTIAL_PREFIX, static_cast<long>(::getpid()), '-', g_counter.fetch_add(1));
}

Error describe_with(const StreamedFileOptions& options, WriteStep step, int err, const fs::path& temp) {
    if (options.describe) return options.describe(step, err, temp);
    return Error(os_error_text(err));
}

}  // namespace

Result<StreamedFile> StreamedFile::create(fs::path final_path, StreamedFileOptions options) {
    const fs::path folder = final_path.parent_path();
    auto next_name = [&] { return folder / (options.temp_name ? options.temp_name() : default_partial_name()); };
    auto failed = [&](int err, const fs::path& temp) -> Result<StreamedFile> {
        auto error = describe_with(options, WriteStep::create_temp, err, temp);
        errno = err;  // for callers that classify the failure
        return fail(std::move(error));
    };
    if (int err = testing::write_fault_at(WriteStep::create_temp, final_path)) return failed(err, next_name());

    // A default-named partial file is always owned: its cleaner tells a live one by the lock.
    if (!options.temp_name) options.owned_temp = true;
    fs::path temp;
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = next_name();
        UniqueFd fd(::open(temp.c_str(), flags, options.mode));
        if (fd.get() < 0) {
            if (errno == EEXIST) continue;  // another writer's name: try the next one
            // Never unlink what we could not open: it may be someone else's file or link.
            return failed(errno, temp);
        }
        std::optional<FileLock> owned;
        if (options.owned_temp) {
            // Owned from here until the rename: a cleaner removes only temporary files whose
            // lock it can take. One that took it first (between the create and this lock)
            // has removed the name; that attempt starts over under a new name.
            auto claimed = claim_owned(std::move(fd), temp);
            if (!claimed) {
                if (claimed.error() == ENOENT) continue;
                return failed(claimed.error(), temp);
            }
            owned.emplace(std::move(*claimed));
        }
        StreamedFile file(std::move(final_path), temp, std::move(fd), std::move(owned), std::move(options));
        if (file.m_options.exact_mode) {
            // The umask may have taken bits away from the new file; set ours.
            int err = testing::write_fault_at(WriteStep::set_mode, file.m_final);
            if (err == 0 && ::fchmod(file.descriptor(), file.m_options.mode) != 0) err = errno;
            if (err != 0) return fail(file.error(WriteStep::set_mode, err));
        }
        return file;
    }
    return failed(EEXIST, temp);
}

StreamedFile::StreamedFile(StreamedFile&& other) noexcept
    : m_final(std::move(other.m_final)),
      m_temp(std::move(other.m_temp)),
      m_fd(std::move(other.m_fd)),
      m_owned(std::exchange(other.m_owned, std::nullopt)),
      m_options(std::move(other.m_options)),
      m_done(other.m_done) {
    other.m_done = true;
}

StreamedFile::~StreamedFile() { abandon(); }

Error StreamedFile::error(WriteStep step, int err) const { return describe_with(m_options, step, err, m_temp); }

Result<void> StreamedFile::write(std::string_view bytes) {
    if (m_done) return fail("file already closed");
    int err = testing::write_fault_at(WriteStep::write, m_final);
    if (err == 0) err = write_all(descriptor(), bytes);
    if (err != 0) return fail(error(WriteStep::write, err));
    return {};
}

Result<void> StreamedFile::commit(const std::function<Result<void>()>& before_replace) {
    if (m_done) return fail("file already closed");
    // Every failure below leaves the file undone: the destructor (or `abandon`) removes it.
    if (int err = testing::write_fault_at(WriteStep::flush, m_final)) return fail(error(WriteStep::flush, err));
    if (m_options.durable && ::fsync(descriptor()) != 0) return fail(error(WriteStep::flush, errno));
    // An owned temporary file stays open (and locked) until the rename, so no cleaner can
    // take it away; its bytes were flushed already, so the late close can lose nothing.
    if (!m_options.owned_temp && ::close(m_fd.release()) != 0) return fail(error(WriteStep::flush, errno));
    if (before_replace) {
        if (auto checked = before_replace(); !checked) {
            abandon();
            return checked;
        }
    }
    if (int err = testing::write_fault_at(WriteStep::replace, m_final)) return fail(error(WriteStep::replace, err));
    if (::rename(m_temp.c_str(), m_final.c_str()) != 0) return fail(error(WriteStep::replace, errno));
    m_done = true;
    m_owned.reset();  // the rename is done: the lock has nothing left to keep
    if (m_options.durable) {
        sync_folder(m_final.parent_path());  // makes the rename itself durable
    }
    return {};
}

void StreamedFile::abandon() {
    if (m_done) return;
    m_done = true;
    // Closed (and an owned file's lock released) only after the name is gone.
    UniqueFd closing(m_fd.release());
    const auto owned = std::exchange(m_owned, std::nullopt);
    ::unlink(m_temp.c_str());
}

void remove_abandoned_partials(const fs::path& folder) {
    const auto names = names_in(folder, FolderLink::follow, [](std::string_view name) { return name.starts_with(PARTIAL_PREFIX); });
    for (const auto& name : names) {
        const fs::path path = folder / name;
        struct stat st {};
        // Folders of that name are nobody's partial file; `remove_if_abandoned` refuses links.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        (void)remove_if_abandoned(path);
    }
}

}  // namespace tessalo
