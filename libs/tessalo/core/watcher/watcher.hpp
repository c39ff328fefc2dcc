#pragma once
// The watcher flag `watcher.disabled` in the application state directory: present means
// the companion's watcher is disabled. Its content ("disabled") is never read; readers
// only look at whether the file can be examined.

#include <cstdint>
#include <filesystem>

#include "tessalo/base/result.hpp"

namespace watcher {

/// The flag's name inside the application state directory.
inline constexpr const char* FLAG_NAME = "watcher.disabled";
/// What `disable_watcher` writes (8 bytes, no line feed).
inline constexpr const char* FLAG_CONTENT = "disabled";

/// The flag in the default application state directory.
[[nodiscard]] std::filesystem::path default_watcher_disabled_flag();

/// True when the flag cannot be examined (absent, or any error while looking, links followed).
[[nodiscard]] bool is_enabled_at(const std::filesystem::path& flag);

/// Removes the flag; succeeds without doing anything when it cannot be examined.
[[nodiscard]] tessalo::Result<void> enable_watcher();
[[nodiscard]] tessalo::Result<void> enable_watcher_at(const std::filesystem::path& state_dir);

/// Writes the flag in place (creating its folder), truncating an existing one.
[[nodiscard]] tessalo::Result<void> disable_watcher();
[[nodiscard]] tessalo::Result<void> disable_watcher_at(const std::filesystem::path& state_dir);

/// Installing the watcher exists only on Windows; everywhere else this fails with
/// "watcher install is only supported on Windows".
[[nodiscard]] tessalo::Result<void> install_watcher(const std::filesystem::path& runtime_path, std::uint16_t port);

}  // namespace watcher
