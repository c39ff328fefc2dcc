#pragma once
// File steps of an update hand-off that both programs share: the path guard and the
// hand-off file writer.
//
// The manager writes the verified envelope next to the downloaded disk image with
// `save_handoff` and passes that file to the updater ("--manifest=<file>"); the updater runs
// `plain_path` on every path its own file steps touch, and verifies the hand-off file's
// bytes again with assistant_update::verify_assistant_update_envelope before it trusts them.
//
// Error texts are Chinese (they belong to the updater's staging steps) or the system's.

#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace macos_update {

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

}  // namespace macos_update
