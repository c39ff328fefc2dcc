#pragma once
// Zed remote project records, their identity, and the project registry.
//
// The registry "zed_remote_projects.json" in the application state directory is ours: it
// remembers the projects the user opened in Zed through the manager, newest first, at most
// 100, as {"projects": [ZedRemoteProject, ...]} pretty-printed with a two-space indent. Each
// remember or forget is one read-modify-write of the whole file, replaced through a
// temporary sibling so that a torn write can never break every later call. A file that
// does not read as records fails remember and forget and is left untouched.
//
// Records of one project (the same `id`) are folded with `push_project`; the order of
// `ZedRemoteProjectSource` is the preference when two of them meet.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessalo/base/result.hpp"
#include "tessalo/core/json/json.hpp"
#include "tessalo/data/zed_remote/zed_remote_target.hpp"

namespace zed_remote::registry {

/// One remote project as the registry stores it and the list answers it.
struct ZedRemoteProject {
    std::string id;
    std::string label;
    std::string host_id;
    SshTarget ssh;
    std::string path;
    std::string url;
    std::string source;
    std::optional<std::int64_t> last_opened_at_ms;
    bool is_current = false;
};

/// The record as a registry element (every member present, an absent time as null).
[[nodiscard]] json::Value to_json(const ZedRemoteProject& project);

/// Where a record came from, most preferred first.
enum class ZedRemoteProjectSource : std::uint8_t {
    current_thread,         ///< "currentThread"
    codex_remote_project,   ///< "codexRemoteProject"
    thread_workspace_hint,  ///< "threadWorkspaceHint"
    sqlite_thread_cwd,      ///< "sqliteThreadCwd"
    recent,                 ///< "recent"
};

/// The source's JSON string.
[[nodiscard]] std::string_view to_string(ZedRemoteProjectSource source);
/// The source named by `text`, or none for any other text.
[[nodiscard]] std::optional<ZedRemoteProjectSource> source_from_string(std::string_view text);

/// The registry's file name in the application state directory.
inline constexpr std::string_view REGISTRY_FILE_NAME = "zed_remote_projects.json";
/// How many projects the registry keeps.
inline constexpr std::size_t REGISTRY_LIMIT = 100;

/// "zed_remote_projects.json" in `paths::default_app_state_dir`.
[[nodiscard]] std::filesystem::path default_registry_path();

/// Loose JSON as text (the rule of `zed_remote::string_value`).
using zed_remote::string_value;

/// "zed-remote-project:" and the 64-bit FNV-1a hash, as 16 lower-case hex digits, of
/// "user|host|port|path" (user, host and path trimmed; the port empty when absent).
[[nodiscard]] std::string project_id(const SshTarget& target, std::string_view path);
/// The last "/"-separated piece of the path without trailing slashes; the whole path when
/// that piece is empty.
[[nodiscard]] std::string label_from_path(std::string_view path);
/// Whether `path` is `root` (trailing slashes of the root ignored) or lies below it; an
/// empty or all-slash root holds nothing. Bytewise, no normalisation.
[[nodiscard]] bool project_path_matches(std::string_view path, std::string_view root);

/// A record: the id from target and path, the label (or `label_from_path`), the host id
/// and the path trimmed, the URL unchanged.
[[nodiscard]] ZedRemoteProject project_from_parts(std::string_view host_id, const SshTarget& target,
                                                  std::string_view path, std::string url, std::string_view label,
                                                  ZedRemoteProjectSource source,
                                                  std::optional<std::int64_t> last_opened_at_ms, bool is_current);

/// Appends `record`, or folds it into the first entry of the same id: that entry keeps its
/// place, ssh, path and URL; takes source, label and host id from a more preferred record;
/// keeps the later time; is current when either is.
void push_project(std::vector<ZedRemoteProject>& list, const ZedRemoteProject& record);

/// One record as the registry and the list answers hold it (also a nine-value array).
[[nodiscard]] tessalo::Result<ZedRemoteProject> read_project(const json::Value& value);

/// The registry's records in file order: a missing or blank file is empty; the file is
/// a JSON array of records or {"projects": [...]}.
[[nodiscard]] ZedResult<std::vector<ZedRemoteProject>> read_registry_projects(const std::filesystem::path& path);
/// Replaces the registry with {"projects": records}.
[[nodiscard]] ZedResult<void> write_registry_projects(const std::filesystem::path& path,
                                                      const std::vector<ZedRemoteProject>& records);

/// Remembers an opened project at the top of the registry (source "recent", the clock's
/// time), keeping at most 100; the target and URL are read from the payload when not given.
/// Gives the record built, not the folded entry.
[[nodiscard]] ZedResult<ZedRemoteProject> remember_zed_remote_project(const json::Value& payload,
                                                                      const std::optional<SshTarget>& target,
                                                                      const std::optional<std::string>& url,
                                                                      const std::filesystem::path& registry_path =
                                                                          default_registry_path());

/// Removes every entry of the payload's `id` (or of the identity of its "ssh" and "path"):
/// {"status": "ok", "removed": n} or {"status": "failed", "message"}.
[[nodiscard]] json::Value forget_zed_remote_project_response(const json::Value& payload,
                                                             const std::filesystem::path& registry_path =
                                                                 default_registry_path());

}  // namespace zed_remote::registry
