#pragma once
// File steps of an update: the path guard and the hand-off file writer that both programs
// share, and the updater's staging, bundle verification and bundle swap with rollback.
//
// The manager writes the verified envelope next to the downloaded disk image with
// `save_handoff` and passes that file to the updater ("--manifest=<file>"); the updater runs
// `plain_path` on every path its own file steps touch, verifies the hand-off file's bytes
// again with assistant_update::verify_assistant_update_envelope before it trusts them
// (`prepare`), and swaps the installed bundle for the staged one (`replace_with_rollback`).
//
// The staging directory ".pellory-assistant-update-XXXXXX" is a sibling of the installed
// bundle, so every move of a bundle is a rename on one volume. It holds "verified.dmg",
// "mount", "new.app" and, after a swap, "previous.app" or "failed.app".
//
// Outside tools (hdiutil, ditto, codesign, lipo) come from platform::Tools. This platform has
// none of them, and each step has its counterpart here: the update image is a gzip-compressed
// tar archive unpacked into "mount" with tar (and refused with "无法挂载更新包", before
// anything is written, when its listing holds an absolute or ".." name, a hard link, anything
// but folders, regular files and links that stay inside "Pellory 助手.app", or more entries or
// bytes than the bounds below; the unpacked tree is checked again on disk, each link resolved
// there as the kernel resolves it, and refused when it leads out of "Pellory 助手.app" or
// nowhere); "detaching" empties "mount"; the bundle is copied by our own code, keeping modes
// and links. On every platform the staged "new.app" then loses set-id, sticky and the group's
// and others' write bits on everything in it; without codesign the signature step is skipped and logged once as
// "assistant_update.integrity_check_skipped" (the signed manifest's digest already proves the
// archive's origin); without lipo the executables' headers must name this machine's
// architecture.
//
// Error texts are Chinese (they belong to the updater's staging steps) or the system's.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "tessalo/base/result.hpp"

namespace update_install {

/// What an acceptable manager bundle declares in its Info.plist.
inline constexpr std::string_view MANAGER_BUNDLE_IDENTIFIER = "com.quenby.pelloryassistant.manager";
inline constexpr std::string_view MANAGER_BUNDLE_EXECUTABLE = "PelloryAssistantManager";
/// The two programs of a manager bundle, relative to the bundle.
inline constexpr std::string_view MANAGER_EXECUTABLE_PATH = "Contents/MacOS/PelloryAssistantManager";
inline constexpr std::string_view UPDATER_EXECUTABLE_PATH = "Contents/Helpers/pellory-updater";
/// The application at the root of the update's disk image.
inline constexpr std::string_view IMAGE_APP_NAME = "Pellory 助手.app";
/// The name prefix of a staging directory (six random letters and digits follow).
inline constexpr std::string_view STAGING_PREFIX = ".pellory-assistant-update-";
/// Bounds of unpacking an update image, checked on tar's listing before anything is written
/// and again on the unpacked tree. The largest real bundle (the dev build's unstripped
/// programs) is about 117 MB in 10 entries: 512 MiB leaves more than four times that for
/// growth while a bomb or a sparse member cannot fill the disk; 1024 entries keep a flood of
/// tiny entries from stalling the unpacking and the checks that walk the tree.
inline constexpr std::uint64_t IMAGE_UNPACKED_BYTES_LIMIT = 512ull << 20;
inline constexpr std::uint64_t IMAGE_ENTRY_LIMIT = 1024;
/// Bytes read of a hand-off file: one more than the envelope limit, so that a longer file
/// reaches the verification too long and is refused there.
inline constexpr std::size_t HANDOFF_READ_LIMIT = 131073;

/// One staged update, ready to be swapped in.
struct PreparedUpdate {
    std::filesystem::path staging_dir;
    /// The installed bundle.
    std::filesystem::path app;
    /// "verified.dmg": the checked copy of the disk image.
    std::filesystem::path verified_image;
    /// "new.app", "previous.app" and "failed.app" in the staging directory.
    std::filesystem::path new_app;
    std::filesystem::path previous_app;
    std::filesystem::path failed_app;
    /// The verified manifest's "version", exactly as written there.
    std::string target_version;
    /// The version the installed bundle has now.
    std::string current_version;
};

/// Verifies and classifies a bundle path and version, then starts the bundle and watches it.
using StartApp = std::function<tessalo::Result<void>(const std::filesystem::path& app, std::string_view version)>;

/// Refuses a path an update must not work through:
/// - not absolute, or holding a ".." component: "更新路径无效";
/// - the path itself or any ancestor is a symbolic link (looked at without following
///   links; entries that do not exist yet are skipped): "更新位置包含链接";
/// - any other error reading an entry: that system error.
[[nodiscard]] tessalo::Result<void> plain_path(const std::filesystem::path& path);

/// Writes `envelope` as "assistant-update-<uuid v4>.json" in the installer's folder and
/// returns its path. The folder must pass `plain_path` ("更新目录缺失" when the installer
/// path has no parent); the file is created exclusively, never through a link, mode 0600,
/// written whole and fsynced before this returns. A failed write leaves the file in place.
[[nodiscard]] tessalo::Result<std::filesystem::path> save_handoff(const std::filesystem::path& installer_path,
                                                                  std::string_view envelope);

/// Whether `app` is a manager bundle of `version`: plain path, Info.plist (root a dictionary:
/// "更新应用信息无效"; identifier, executable and short version string: "更新应用标识或版本不匹配"),
/// the manager and the updater programs present ("更新应用缺少程序组件") and built for
/// arm64 by `lipo -archs` ("更新应用架构不匹配"; without lipo the program's own header must
/// name this machine's architecture), and the whole bundle passing
/// `codesign --verify --deep --strict` ("更新应用签名校验失败"; skipped without codesign).
[[nodiscard]] tessalo::Result<void> verify_app(const std::filesystem::path& app, std::string_view version);

/// Copies `source` (a plain path, not a link, a regular file with one link and exactly
/// `expected_size` bytes: else "更新包大小或类型不匹配") to the new file `destination`
/// (created exclusively, 0600), hashing it in the same pass. More bytes than expected:
/// "更新包在校验期间发生变化"; fewer, or a digest other than `expected_sha256` (hex, either
/// case): "更新包完整性校验失败". The copy is on stable storage before this returns; a
/// failed copy stays where it is.
[[nodiscard]] tessalo::Result<void> copy_verified_asset(const std::filesystem::path& source,
                                                        const std::filesystem::path& destination,
                                                        std::uint64_t expected_size, std::string_view expected_sha256);

/// Verifies the hand-off file again (with the installation id and the compiled-in policy),
/// checks the installed bundle is `current_version`, creates the staging directory beside
/// it, copies the disk image in, mounts it read-only, copies the new application out and
/// verifies it, and detaches the image whatever the copy gave. Nothing is removed on failure.
[[nodiscard]] tessalo::Result<PreparedUpdate> prepare(const std::filesystem::path& installer,
                                                      const std::filesystem::path& handoff,
                                                      const std::filesystem::path& app,
                                                      std::string_view current_version,
                                                      std::string_view installation_id);

/// Moves the installed bundle to "previous.app", the new one into its place and starts it
/// with `start` (target version). When the new one cannot be put in place or fails to start,
/// it goes to "failed.app" (or stays at "new.app"), the old bundle is moved back and started
/// (current version). Every failure is an error whose message tells where the bundles are.
[[nodiscard]] tessalo::Result<void> replace_with_rollback(const PreparedUpdate& update, const StartApp& start);

}  // namespace update_install
