#pragma once
// The Codex desktop app as the manager requires it: validation of a bundle, the lookup of a
// running Codex process and the activation that opens Codex and waits for it to settle.
//
// Everything here blocks the calling thread (tools are run, activation polls for up to its
// timeout); callers keep it off the user-interface thread.

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "tessalo/base/result.hpp"

namespace codex_app {

using tessalo::Result;

/// The canonical path of an installed Codex bundle that can run here, or the first failing
/// check's Chinese message.
[[nodiscard]] Result<std::filesystem::path> validate_codex_app(const std::filesystem::path& path);

/// (major, minor, patch); missing trailing parts are 0. Error "系统版本无效".
[[nodiscard]] Result<std::array<std::uint32_t, 3>> version_parts(std::string_view text);

/// The id of a running process whose executable is this app's Codex executable.
[[nodiscard]] Result<std::optional<pid_t>> codex_process_id(const std::filesystem::path& app);

[[nodiscard]] Result<bool> codex_running(const std::filesystem::path& app);

/// Opens Codex (or finds it running) and waits until one Codex process has stayed alive.
[[nodiscard]] Result<void> activate_codex(const std::filesystem::path& app);

}  // namespace codex_app

namespace launch_confirmation {

/// Whether the two paths are equal component by component (repeated and trailing separators
/// and inner "." components ignored; no case folding, no link resolution).
[[nodiscard]] bool process_matches_executable(const std::filesystem::path& actual,
                                              const std::filesystem::path& expected);

}  // namespace launch_confirmation
