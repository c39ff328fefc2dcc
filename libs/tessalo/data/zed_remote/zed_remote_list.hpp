#pragma once
// The list of Zed remote projects offered to the user, built anew on every call from five
// sources in this order: the current Codex thread, Codex's saved remote projects, the
// workspace-root hints of Codex's threads, the working directories of threads in Codex's
// session database, and our own registry. Records of one project are folded together, so
// each project is listed once, where it was first found, with the label and host id of the
// most preferred source and the registry's last-opened time.
//
// Codex's desktop state ".codex-global-state.json" and session databases are only read
// (the databases read-only); the list never writes anything.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessalo/core/json/json.hpp"
#include "tessalo/data/zed_remote/zed_remote_fallback.hpp"
#include "tessalo/data/zed_remote/zed_remote_registry.hpp"

namespace zed_remote::registry {

/// The name of Codex's desktop state in the Codex home.
inline constexpr std::string_view GLOBAL_STATE_FILE_NAME = ".codex-global-state.json";
/// How many distinct working directories one session database contributes.
inline constexpr int SQLITE_CWD_LIMIT = 80;

/// `text` itself when it is not empty, else the result of `fallback()`.
template <class F>
[[nodiscard]] std::string or_else_nonempty(std::string text, F&& fallback) {
    return text.empty() ? std::string(fallback()) : text;
}

using fallback::ordered_remote_projects_from_global_state;

/// The host of a path: the hint when given, else the "hostId" of the first ordered remote
/// project that holds the path (even an empty one), else "selected-remote-host-id".
[[nodiscard]] std::string host_id_for_remote_path(std::string_view hint, const json::Value& state,
                                                  std::string_view path);

/// The merged list. Without a desktop state only the registry is listed; no registry path
/// means `default_registry_path()`, no database path every candidate database of the Codex
/// home. A registry that cannot be read or parsed fails the whole list.
[[nodiscard]] ZedResult<std::vector<ZedRemoteProject>> list_zed_remote_projects_from_optional_state(
    const std::optional<json::Value>& state, const json::Value& payload,
    const std::optional<std::filesystem::path>& registry_path = std::nullopt,
    const std::optional<std::filesystem::path>& db_path = std::nullopt);

/// Reads the desktop state of the Codex home, lists: {"status": "ok", "projects": [...]} or
/// {"status": "failed", "message"}.
[[nodiscard]] json::Value list_zed_remote_projects_response(const json::Value& payload);

}  // namespace zed_remote::registry
