#pragma once
// The open request of the Codex thread the user is working in.
//
// The caller knows little about that thread (a host id, a thread id, a workspace folder, a
// Codex project id, any of them empty). The request fills the gaps from Codex's desktop
// state ".codex-global-state.json" (parsed by the caller, never written) and, for the
// folder of a thread, from Codex's session databases, which are opened read-only. The
// fallbacks run in a fixed order; the first that finds an absolute folder or a matching
// project decides, and its failure is the answer.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessalo/core/json/json.hpp"
#include "tessalo/data/zed_remote/zed_remote_target.hpp"

namespace zed_remote::fallback {

using zed_remote::string_value;

inline constexpr std::string_view NO_WORKSPACE = "Cannot determine remote workspace or file for Zed";

/// The thread id trimmed, without a leading "local:".
[[nodiscard]] std::string strip_local_prefix(std::string_view thread_id);

/// The open request {"hostId", "ssh", "path"} of the current thread.
[[nodiscard]] ZedResult<json::Value> fallback_open_request_from_global_state_with_context(
    const json::Value& state, std::string_view host_id, std::string_view thread_id, std::string_view workspace_root,
    std::string_view project_id);

/// {"hostId", "ssh", "path"} for an absolute path on the host `host_id` of the state.
[[nodiscard]] ZedResult<json::Value> open_request_for_remote_path(const json::Value& state, std::string_view host_id,
                                                                  std::string_view path);

/// Codex's "remote-projects" objects in the display order of "project-order": each order
/// entry places the first project of that id (again when repeated), then the projects whose
/// id no entry placed follow in file order.
[[nodiscard]] std::vector<json::Value> ordered_remote_projects_from_global_state(const json::Value& state);

/// A thread hint's "hostId", else its "remoteHostId" (empty for a string hint).
[[nodiscard]] std::string host_id_from_hint(const json::Value* hint);
/// A thread hint's folder: a string hint trimmed, or the first non-empty of "remotePath",
/// "remoteWorkspaceRoot", "workspaceRoot", "path", "cwd".
[[nodiscard]] std::string workspace_path_from_hint(const json::Value* hint);

/// The first ordered project whose "remotePath" holds `path`, or null.
[[nodiscard]] const json::Value* project_for_remote_path(const std::vector<json::Value>& ordered, std::string_view path);
/// The "hostId" of `project_for_remote_path`, or the empty text.
[[nodiscard]] std::string host_id_for_remote_path(const std::vector<json::Value>& ordered, std::string_view path);

/// Whether the folder `root` is `path` or one of its ancestors.
[[nodiscard]] bool project_path_matches(std::string_view path, std::string_view root);

/// The thread's folder from the given database, or from the first candidate database of the
/// Codex home that knows it; the empty text when none does.
[[nodiscard]] std::string workspace_root_from_sqlite(std::string_view thread_id,
                                                     const std::optional<std::filesystem::path>& db_path = std::nullopt);
/// The thread's "cwd" in one database, trimmed; the empty text for a file that is not a
/// regular file, no row, a value that is not text, or any database error.
[[nodiscard]] std::string workspace_root_from_sqlite_path(const std::filesystem::path& db_path,
                                                          std::string_view thread_id);

}  // namespace zed_remote::fallback
