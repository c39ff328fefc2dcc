#pragma once
// Downloading and checking the installer disk image of a verified update.
//
// The image goes to "<file_name>.<uuid>.part" in the download folder while it arrives,
// hashed and size-checked chunk by chunk, and is renamed to its file name only when its
// size and SHA-256 match the signed manifest. A complete image already there is reused.
// The caller supplies the cancel flag and the progress routine; this module knows nothing
// of events or commands.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tessalo/core/assistant_update/policy.hpp"
#include "tessalo/base/result.hpp"
#include "tessalo/core/http_client/http_client.hpp"

namespace assistant_update {

inline constexpr std::string_view DOWNLOAD_DIR_NAME = "assistant-updates";

/// Called with (downloaded bytes, total bytes, percent 0..100) on the caller's thread.
using DownloadProgress = std::function<void(std::uint64_t downloaded, std::uint64_t total, std::uint8_t percent)>;

struct DownloadLimits {
    /// The download fails when no byte arrives for this long.
    std::chrono::seconds stall{30};
};

/// "assistant-updates" in the application state directory.
[[nodiscard]] std::filesystem::path default_download_dir();

/// min(100, downloaded * 100 / total), the product saturating.
[[nodiscard]] std::uint8_t download_percent(std::uint64_t downloaded, std::uint64_t total);

/// The installer path when a regular file of the manifest's size and SHA-256 is there,
/// none when not (or stale), or an error ("read cached assistant installer metadata",
/// "decode cached installer sha256", "open cached assistant installer", "read cached
/// assistant installer").
[[nodiscard]] tessalo::Result<std::optional<std::filesystem::path>> cached_assistant_update_path(
    const std::filesystem::path& installer_path, const VerifiedAssistantUpdate& update);

/// Downloads the update's installer into `download_dir` and returns its path. The cancel
/// flag is read after every chunk, at the end of the body and while the transfer waits;
/// a set flag fails with "assistant update download cancelled". Any failure after the
/// request was sent removes the partial file. On success, earlier installers, partial files
/// and hand-off files in the folder are removed (only the files this module and the
/// hand-off write; anything else stays).
[[nodiscard]] tessalo::Result<std::filesystem::path> download_assistant_update_with_progress(
    const http_client::Client& client, const VerifiedAssistantUpdate& update,
    const std::vector<std::string>& download_hosts, const std::filesystem::path& download_dir,
    const std::shared_ptr<std::atomic<bool>>& cancel_flag, const DownloadProgress& progress,
    const DownloadLimits& limits = {});

/// Removes this module's and the hand-off's files from `download_dir` ("*.dmg", "*.part",
/// "assistant-update-*.json"), except `keep`. Errors are ignored.
void remove_update_downloads(const std::filesystem::path& download_dir, const std::filesystem::path& keep = {});

}  // namespace assistant_update
