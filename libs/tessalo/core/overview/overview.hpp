#pragma once
// The installation overview: which Codex app the manager would use, the two shortcut
// bundles, the last launch status, and where the settings and the log live. Read only.

#include <filesystem>
#include <optional>
#include <string>

#include "tessalo/core/install/entrypoints.hpp"
#include "tessalo/core/json/json.hpp"
#include "tessalo/core/launch_status/launch_status.hpp"

namespace overview {

struct OverviewSnapshot {
    std::optional<std::filesystem::path> codex_app;
    install::EntryPointState entrypoints;
    std::optional<launch_status::LaunchStatus> latest_launch;
};

/// Gathers the snapshot; never fails (unreadable parts read as absent).
[[nodiscard]] OverviewSnapshot load_overview_payload();

/// A path the overview reports: found (the app) or installed (a shortcut) with the path's
/// lossy text, or missing with none. Written as "found", "installed", "missing".
enum class PathStatus : std::uint8_t { found, installed, missing };
[[nodiscard]] std::string_view to_string(PathStatus status);

struct PathState {
    PathStatus status = PathStatus::missing;
    std::optional<std::string> path;
};

/// The overview as the console shows it.
struct Overview {
    PathState codex_app;
    std::optional<std::string> codex_version;
    PathState silent_shortcut;
    PathState management_shortcut;
    std::optional<launch_status::LaunchStatus> latest_launch;
    std::string current_version;
    std::string update_status;
    std::string settings_path;
    std::string logs_path;
    std::optional<bool> is_elevated;
};

/// The answer form: snake_case keys in member order, absent values as null.
[[nodiscard]] json::Value to_json(const PathState& state);
[[nodiscard]] json::Value to_json(const Overview& overview);

/// The overview of a snapshot. With no snapshot (the blocking task died) the fallback: every
/// path state missing, no version, no launch.
[[nodiscard]] Overview overview_of(const std::optional<OverviewSnapshot>& snapshot);

}  // namespace overview
