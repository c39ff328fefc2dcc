#include "tessalo/data/zed_remote/zed_remote_fallback.hpp"

#include <algorithm>
#include <set>

#include "tessalo/core/codex_home/codex_home.hpp"
#include "tessalo/data/codex_sqlite/codex_sqlite.hpp"
#include "tessalo/data/codex_sqlite/codex_sqlite_connection.hpp"
#include "tessalo/core/utf8/utf8.hpp"
#include "tessalo/data/zed_remote/zed_remote_registry.hpp"

namespace zed_remote::fallback {
namespace {

constexpr std::string_view LOCAL_PREFIX = "local:";

std::unexpected<tessalo::Error> fail(std::string_view sentence) { return tessalo::fail(std::string(sentence)); }

const json::Value* find_hint(const json::Value& state, std::string_view thread_id) {
    if (thread_id.empty()) return nullptr;
    const json::Value* hints = member(state, "thread-workspace-root-hints");
    if (hints == nullptr || !hints->is_object()) return nullptr;
    const std::string stripped = strip_local_prefix(thread_id);
    for (const std::string& key : {std::string(thread_id), stripped, std::string(LOCAL_PREFIX) + stripped}) {
        if (const json::Value* hint = member(*hints, key)) return hint;
    }
    return nullptr;
}

}  // namespace

std::string strip_local_prefix(std::string_view thread_id) {
    std::string_view id = utf8::trim(thread_id);
    if (id.starts_with(LOCAL_PREFIX)) id.remove_prefix(LOCAL_PREFIX.size());
    return std::string(id);
}

bool project_path_matches(std::string_view path, std::string_view root) { return registry::project_path_matches(path, root); }

std::vector<json::Value> ordered_remote_projects_from_global_state(const json::Value& state) {
    std::vector<const json::Value*> objects;
    if (const json::Value* projects = member(state, "remote-projects"); projects != nullptr && projects->is_array()) {
        for (const auto& p : *projects)
            if (p.is_object()) objects.push_back(&p);
    }
    std::vector<json::Value> out;
    std::set<std::string> placed;
    if (const json::Value* order = member(state, "project-order"); order != nullptr && order->is_array()) {
        for (const auto& entry : *order) {
            const std::string id = string_value(&entry);
            auto it = std::find_if(objects.begin(), objects.end(),
                                   [&](const json::Value* p) { return string_value(*p, "id") == id; });
            if (it == objects.end()) continue;
            out.push_back(**it);
            placed.insert(id);
        }
    }
    for (const json::Value* p : objects) {
        if (!placed.contains(string_value(*p, "id"))) out.push_back(*p);
    }
    return out;
}

std::string host_id_from_hint(const json::Value* hint) {
    if (hint == nullptr || !hint->is_object()) return {};
    return first_string_value(*hint, {"hostId", "remoteHostId"});
}

std::string workspace_path_from_hint(const json::Value* hint) {
    if (hint == nullptr) return {};
    if (hint->is_string()) return string_value(hint);
    return first_string_value(*hint, {"remotePath", "remoteWorkspaceRoot", "workspaceRoot", "path", "cwd"});
}

const json::Value* project_for_remote_path(const std::vector<json::Value>& ordered, std::string_view path) {
    for (const auto& p : ordered) {
        if (project_path_matches(path, string_value(p, "remotePath"))) return &p;
    }
    return nullptr;
}

std::string host_id_for_remote_path(const std::vector<json::Value>& ordered, std::string_view path) {
    const json::Value* project = project_for_remote_path(ordered, path);
    return project == nullptr ? std::string() : string_value(*project, "hostId");
}

ZedResult<json::Value> open_request_for_remote_path(const json::Value& state, std::string_view host_id,
                                                    std::string_view path) {
    if (path.empty() || path.front() != '/') return fail(NO_WORKSPACE);
    if (host_id.empty()) return fail(HOST_ID_REQUIRED);
    auto target = resolve_ssh_target_from_global_state(state, host_id);
    if (!target) return std::unexpected(target.error());
    json::Value out = json::Value::object();
    out["hostId"] = std::string(host_id);
    out["ssh"] = target_to_json(*target);
    out["path"] = std::string(path);
    return out;
}

ZedResult<json::Value> fallback_open_request_from_global_state_with_context(const json::Value& state,
                                                                            std::string_view host_id,
                                                                            std::string_view thread_id,
                                                                            std::string_view workspace_root,
                                                                            std::string_view project_id) {
    const json::Value* hint = find_hint(state, thread_id);

    std::string host(utf8::trim(host_id));
    if (host.empty()) host = host_id_from_hint(hint);
    if (host.empty()) host = string_value(state, "selected-remote-host-id");

    std::string folder(utf8::trim(workspace_root));
    if (folder.empty()) folder = workspace_path_from_hint(hint);
    if (folder.empty()) folder = workspace_root_from_sqlite(thread_id);

    const auto ordered = ordered_remote_projects_from_global_state(state);
    if (!folder.empty() && folder.front() == '/') {
        if (host.empty()) host = host_id_for_remote_path(ordered, folder);
        return open_request_for_remote_path(state, host, folder);
    }

    const std::string project(utf8::trim(project_id));
    if (!project.empty()) {
        if (project.front() == '/') return open_request_for_remote_path(state, host, project);
        for (const auto& p : ordered) {
            if (string_value(p, "id") != project) continue;
            const std::string project_host = string_value(p, "hostId");
            if (!host.empty() && project_host != host) continue;
            return open_request_for_remote_path(state, project_host, string_value(p, "remotePath"));
        }
    }

    for (const auto& p : ordered) {
        const std::string project_host = string_value(p, "hostId");
        if (!host.empty() && project_host != host) continue;
        const std::string path = string_value(p, "remotePath");
        if (path.empty() || path.front() != '/') continue;
        const std::string use = host.empty() ? project_host : host;
        if (use.empty()) return fail(HOST_ID_REQUIRED);
        return open_request_for_remote_path(state, use, path);
    }
    return fail(NO_WORKSPACE);
}

std::string workspace_root_from_sqlite(std::string_view thread_id, const std::optional<std::filesystem::path>& db_path) {
    const std::string id = strip_local_prefix(thread_id);
    if (id.empty()) return {};
    if (db_path) return workspace_root_from_sqlite_path(*db_path, id);
    for (const auto& candidate : codex_sqlite::codex_session_db_paths_from_home(codex_home::default_codex_home_dir())) {
        std::string root = workspace_root_from_sqlite_path(candidate, id);
        if (!root.empty()) return root;
    }
    return {};
}

std::string workspace_root_from_sqlite_path(const std::filesystem::path& db_path, std::string_view thread_id) {
    std::error_code ec;  // links followed; anything but a regular file gives nothing
    if (!std::filesystem::is_regular_file(db_path, ec)) return {};
    // Codex owns the database: it is only read, never created or changed.
    auto db = codex_sqlite::Connection::open(db_path, codex_sqlite::OpenMode::read_only);
    if (!db) return {};
    auto stmt = db->prepare("SELECT cwd FROM threads WHERE id = ?1 LIMIT 1");
    if (!stmt || !stmt->bind_text(1, thread_id)) return {};
    auto row = stmt->step();
    if (!row || !*row || stmt->column_type(0) != codex_sqlite::ValueType::text) return {};
    const std::string_view text = stmt->column_text(0);
    if (!utf8::is_valid(text)) return {};
    return std::string(utf8::trim(text));
}

}  // namespace zed_remote::fallback
