#include "tessalo/core/assistant_update/download.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "tessalo/core/assistant_update/manifest.hpp"
#include "tessalo/base/cat.hpp"
#include "tessalo/base/dir.hpp"
#include "tessalo/base/fd.hpp"
#include "tessalo/base/os_error.hpp"
#include "tessalo/core/paths/paths.hpp"
#include "tessalo/base/atomic_write.hpp"
#include "tessalo/base/checked_read.hpp"
#include "tessalo/base/streamed_file.hpp"
#include "tessalo/base/sha256.hpp"
#include "tessalo/base/uuid.hpp"

namespace assistant_update {
namespace {

using tessalo::Error;
using tessalo::fail;
using tessalo::Result;

/// The digest's 32 bytes as a byte string, to compare with a decoded hex digest.
std::string finish_raw(tessalo::Sha256& digest) {
    auto bytes = digest.finish_bytes();
    return std::string(bytes.begin(), bytes.end());
}

/// The texts of the partial file's failed steps.
Error describe_partial(tessalo::WriteStep step, int err, const std::filesystem::path&) {
    switch (step) {
        case tessalo::WriteStep::create_temp: return tessalo::os_error("create assistant installer partial file", err);
        case tessalo::WriteStep::write: return tessalo::os_error("write assistant installer partial file", err);
        case tessalo::WriteStep::replace: return tessalo::os_error("activate assistant installer", err);
        default: return tessalo::os_error("flush assistant installer partial file", err);
    }
}

}  // namespace

std::filesystem::path default_download_dir() { return paths::default_app_state_dir() / DOWNLOAD_DIR_NAME; }

std::uint8_t download_percent(std::uint64_t downloaded, std::uint64_t total) {
    if (total == 0) return 100;
    const std::uint64_t product = downloaded > UINT64_MAX / 100 ? UINT64_MAX : downloaded * 100;
    return static_cast<std::uint8_t>(std::min<std::uint64_t>(100, product / total));
}

Result<std::optional<std::filesystem::path>> cached_assistant_update_path(const std::filesystem::path& installer_path,
                                                                          const VerifiedAssistantUpdate& update) {
    using Found = std::optional<std::filesystem::path>;
    struct stat st {};
    if (::stat(installer_path.c_str(), &st) != 0) {
        if (errno == ENOENT) return Found();
        return fail(tessalo::os_error("read cached assistant installer metadata", errno));
    }
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != update.manifest.file_size) return Found();
    auto expected = decode_hex(update.manifest.sha256);
    if (!expected) return fail(std::move(expected.error()).context("decode cached installer sha256"));
    // Hashed chunk by chunk rather than read whole: an installer image is far larger than
    // any file `read_checked` holds in memory. The open is the same checked one.
    auto opened = tessalo::open_checked(installer_path, {.max_bytes = SIZE_MAX, .refuse_links = false});
    if (!opened) return fail(std::move(opened.error()).context("open cached assistant installer"));
    tessalo::UniqueFd fd = std::move(*opened);
    tessalo::Sha256 digest;
    if (int err = tessalo::read_chunks(fd.get(), [&](std::string_view chunk) { digest.update(chunk); }))
        return fail(tessalo::os_error("read cached assistant installer", err));
    if (expected->size() == 32 && finish_raw(digest) == *expected) return Found(installer_path);
    return Found();
}

void remove_update_downloads(const std::filesystem::path& download_dir, const std::filesystem::path& keep) {
    const auto folder = tessalo::Dir::open(download_dir, tessalo::FolderLink::follow);
    if (!folder) return;
    const auto names = folder->names();
    if (!names) return;
    for (const auto& name : *names) {
        const bool ours = name.ends_with(".dmg") || name.ends_with(".part") ||
                          (name.starts_with("assistant-update-") && name.ends_with(".json"));
        const auto path = download_dir / name;
        if (!ours || (!keep.empty() && path == keep)) continue;
        const auto st = folder->stat_entry(name);
        if (!st || S_ISDIR(st->st_mode)) continue;
        (void)::unlink(path.c_str());
    }
}

Result<std::filesystem::path> download_assistant_update_with_progress(
    const http_client::Client& client, const VerifiedAssistantUpdate& update,
    const std::vector<std::string>& download_hosts, const std::filesystem::path& download_dir,
    const std::shared_ptr<std::atomic<bool>>& cancel_flag, const DownloadProgress& progress, const DownloadLimits& limits) {
    const auto& manifest = update.manifest;
    const std::uint64_t size = manifest.file_size;
    auto cancelled = [&] { return cancel_flag && cancel_flag->load(std::memory_order_acquire); };

    auto address = url::parse(manifest.download_url);
    if (!address) return fail(std::move(address.error()).context("parse assistant download URL"));
    if (!approved_download_url(*address, manifest.file_name, download_hosts))
        return fail("assistant download URL is not approved");
    if (auto made = tessalo::create_private_dir(download_dir); !made)
        return fail(std::move(made.error()).context("create assistant update download directory"));

    const auto installer_path = download_dir / manifest.file_name;
    auto cached = TESSALO_TRY(cached_assistant_update_path(installer_path, update));
    if (cached) {
        if (progress) progress(size, size, 100);
        return *cached;
    }

    std::optional<tessalo::StreamedFile> partial;
    std::optional<Error> step_error;  // the first failure a callback noticed
    bool head_seen = false;
    std::uint64_t total = 0;
    tessalo::Sha256 digest;

    auto request = http_client::Request::get(manifest.download_url);
    request.stall_timeout = limits.stall;
    request.on_response = [&](const http_client::Response& head) {
        head_seen = true;
        if (head.status >= 400) {
            step_error = Error("assistant installer request failed");
            return false;
        }
        auto final_url = url::parse(head.url);
        if (!final_url || !approved_download_url(*final_url, manifest.file_name, download_hosts)) {
            step_error = Error("assistant installer redirected to an unapproved URL");
            return false;
        }
        if (auto length = head.header("content-length")) {
            std::uint64_t declared = 0;
            bool valid = !length->empty();
            for (char c : *length) {
                if (c < '0' || c > '9' || declared > (UINT64_MAX - 9) / 10) {
                    valid = false;
                    break;
                }
                declared = declared * 10 + static_cast<std::uint64_t>(c - '0');
            }
            if (!valid || declared != size) {
                step_error = Error("assistant installer content length mismatch");
                return false;
            }
        }
        auto created = tessalo::StreamedFile::create(
            installer_path, {.mode = 0600,
                             .temp_name = [&] { return tessalo::cat(manifest.file_name, ".", tessalo::new_uuid_v4(), ".part"); },
                             .describe = describe_partial});
        if (!created) {
            step_error = std::move(created.error());
            return false;
        }
        partial.emplace(std::move(*created));
        return true;
    };
    request.on_body = [&](std::string_view chunk) {
        if (cancelled()) {
            step_error = Error("assistant update download cancelled");
            return false;
        }
        if (total > UINT64_MAX - chunk.size()) {
            step_error = Error("assistant installer size overflow");
            return false;
        }
        total += chunk.size();
        if (total > size) {
            step_error = Error("assistant installer exceeds manifest size");
            return false;
        }
        if (auto written = partial->write(chunk); !written) {
            step_error = std::move(written.error());
            return false;
        }
        digest.update(chunk);
        if (progress) progress(total, size, download_percent(total, size));
        return true;
    };
    // While the transfer waits for data, a cancel still ends it (and frees the update slot).
    request.on_progress = [&](std::uint64_t, std::uint64_t) {
        if (!cancelled()) return true;
        if (!step_error) step_error = Error("assistant update download cancelled");
        return false;
    };

    auto failed = [&](Error e) -> Result<std::filesystem::path> {
        partial.reset();  // removes the partial file
        return fail(std::move(e));
    };

    auto response = client.send(request);
    if (step_error) return failed(std::move(*step_error));
    if (!response) {
        const char* outer = head_seen ? "read assistant installer response" : "request assistant installer";
        return failed(std::move(response.error()).context(outer));
    }
    if (!partial) {
        // A response without a head callback cannot happen; treat it as a failed request.
        return failed(Error("assistant installer request failed"));
    }
    // Only a complete image of the signed size and digest takes the installer's name.
    auto committed = partial->commit([&]() -> Result<void> {
        if (cancelled()) return fail(Error("assistant update download cancelled"));
        if (total != size) return fail(Error("assistant installer size mismatch"));
        auto expected = decode_hex(manifest.sha256);
        if (!expected) return fail(std::move(expected.error()).context("decode assistant installer sha256"));
        if (expected->size() != 32 || finish_raw(digest) != *expected)
            return fail(Error("assistant installer sha256 mismatch"));
        struct stat st {};
        if (::lstat(installer_path.c_str(), &st) == 0 && ::unlink(installer_path.c_str()) != 0)
            return fail(tessalo::os_error("replace existing assistant installer", errno));
        return {};
    });
    if (!committed) return failed(std::move(committed.error()));
    remove_update_downloads(download_dir, installer_path);
    return installer_path;
}

}  // namespace assistant_update
