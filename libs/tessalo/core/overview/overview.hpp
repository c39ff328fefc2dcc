#pragma once
// The installation overview: which Codex app the manager would use, the two shortcut
// bundles, the last launch status, and where the settings and the log live. Read only.

#include <filesystem>
#include <optional>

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

/// {status, path}: "found" with the path's lossy text, or "missing" with null.
[[nodiscard]] json::Value path_state(const std::optional<std::filesystem::path>& path);

/// The `OverviewPayload` members in answer order. With no snapshot (the blocking task died)
/// the fallback payload: every path state missing, no version, no launch.
[[nodiscard]] json::Value overview_payload(const std::optional<OverviewSnapshot>& snapshot);

}  // namespace overview
