#pragma once
// The path guard, the crash-safe file replace, the bounded read and the content digest
// that every file of the image skill and of the image runs goes through.
//
// The skill folder lies in the user's Codex home and the images go to a folder that
// Codex's agent names, so nothing here ever follows a symbolic link into a file that is
// not the user's own, or touches a file with a second hard link.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "tessalo/base/result.hpp"

namespace image_skill {

/// Succeeds when `path` is absolute, has no ".." component, and neither it nor any
/// existing ancestor is a symbolic link; an existing regular file on the path must have
/// one hard link and belong to the effective user. Missing entries are skipped, so paths
/// still to be created pass. Errors: "请使用无链接的绝对路径", "技能目录包含链接，请选择普通用户目录",
/// "文件归属或链接异常", or the system's error.
[[nodiscard]] tessalo::Result<void> ensure_unlinked(const std::filesystem::path& path);

/// Replaces `path` with `bytes`: guards the path, writes a new 0600 sibling whose extension
/// is "pending-<uuid>", flushes it to disk and renames it over the target. The target keeps
/// its old content until the rename; a sibling whose write failed is removed again.
[[nodiscard]] tessalo::Result<void> write_asset(const std::filesystem::path& path, std::string_view bytes);

/// The SHA-256 of `bytes` as 64 lower-case hexadecimal characters.
[[nodiscard]] std::string digest(std::string_view bytes);

/// The sibling `write_asset` writes first: the extension replaced by ".pending-<uuid>".
[[nodiscard]] std::filesystem::path pending_sibling(const std::filesystem::path& path, std::string_view uuid);

namespace runtime {

/// The whole file at `path`, at most `limit` bytes: guarded, opened without following a
/// link, and refused ("文件归属、链接或大小无效") unless it is a regular file with one hard
/// link, owned by the effective user and no larger than `limit`; a file that grows past
/// the limit while being read gives "文件超过资源保护边界".
[[nodiscard]] tessalo::Result<std::string> read_limited(const std::filesystem::path& path, std::size_t limit);

}  // namespace runtime

}  // namespace image_skill
