#include "tessalo/data/zed_remote/zed_remote_list.hpp"

#include "tessalo/core/codex_home/codex_home.hpp"
#include "tessalo/data/codex_sqlite/codex_sqlite.hpp"
#include "tessalo/data/codex_sqlite/codex_sqlite_connection.hpp"
#include "tessalo/core/config_text/config_text.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace zed_remote::registry {
namespace {


bool is_absolute_text(std::string_view path) { return !path.empty() && path.front() == '/'; }

/// The distinct working directories of threads in one database, at most 80, trimmed.
void collect_thread_cwds(const std::filesystem::path& db_path, std::vector<std::string>& out) {
    std::error_code ec;  // links followed; anything but a regular file gives nothing
    if (!std::filesystem::is_regular_file(db_path, ec)) return;
    // Codex owns the database: it is only read, never created or changed.
    auto db = codex_sqlite::Connection::open(db_path, codex_sqlite::OpenMode::read_only);
    if (!db) return;
    auto stmt = db->prepare("SELECT DISTINCT cwd FROM threads WHERE cwd IS NOT NULL AND cwd != '' LIMIT 80");
    if (!stmt) return;
    for (;;) {
        auto row = stmt->step();
        if (!row || !*row) return;
        if (stmt->column_type(0) != codex_sqlite::ValueType::text) continue;
        const std::string_view text = stmt->column_text(0);
        if (!utf8::is_valid(text)) continue;
        const auto cwd = utf8::trim(text);
        if (!cwd.empty()) out.emplace_back(cwd);
    }
}

class Merge {
public:
    explicit Merge(const json::Value& state) : m_state(state) {}

    /// Resolves the host, builds the URL and pushes the record; a candidate whose host or
    /// URL fails is left out.
    void add(std::string_view host_id, std::string_view path, std::string_view label, ZedRemoteProjectSource source) {
        auto target = resolve_ssh_target_from_global_state(m_state, host_id);
        if (!target) return;
        auto url = build_zed_remote_url(*target, path);
        if (!url) return;
        push_project(m_list, project_from_parts(host_id, *target, path, std::move(*url), label, source, std::nullopt, false));
    }

    void current_thread(const json::Value& payload) {
        const std::string host = string_value(payload, "hostId");
        const std::string thread = first_string_value(payload, {"threadId", "sessionId", "session_id"});
        const std::string root = first_string_value(payload, {"remoteWorkspaceRoot", "workspaceRoot", "cwd", "path"});
        const std::string project = first_string_value(payload, {"remoteProjectId", "projectId"});
        if (host.empty() && thread.empty() && root.empty() && project.empty() &&
            string_value(m_state, "selected-remote-host-id").empty())
            return;
        auto request =
            fallback::fallback_open_request_from_global_state_with_context(m_state, host, thread, root, project);
        if (!request) return;
        auto target = target_from_payload(*request);
        if (!target) return;
        const std::string path = string_value(*request, "path");
        auto url = build_zed_remote_url(*target, path);
        if (!url) return;
        push_project(m_list, project_from_parts(string_value(*request, "hostId"), *target, path, std::move(*url), "",
                                                ZedRemoteProjectSource::current_thread, std::nullopt, true));
    }

    void codex_remote_projects() {
        for (const auto& p : ordered_remote_projects_from_global_state(m_state)) {
            const std::string path = string_value(p, "remotePath");
            const std::string host = string_value(p, "hostId");
            if (!is_absolute_text(path) || host.empty()) continue;
            const std::string label = or_else_nonempty(string_value(p, "label"), [&] { return string_value(p, "name"); });
            add(host, path, label, ZedRemoteProjectSource::codex_remote_project);
        }
    }

    void thread_workspace_hints() {
        const json::Value* hints = member(m_state, "thread-workspace-root-hints");
        if (hints == nullptr || !hints->is_object()) return;
        for (const auto& [key, value] : hints->items()) {
            (void)key;
            std::string path;
            std::string hint;
            if (value.is_string()) {
                path = string_value(&value);
            } else if (value.is_object()) {
                path = first_string_value(value, {"remotePath", "remoteWorkspaceRoot", "workspaceRoot", "path", "cwd"});
                hint = first_string_value(value, {"hostId", "remoteHostId"});
            } else {
                continue;
            }
            if (!is_absolute_text(path)) continue;
            const std::string host = host_id_for_remote_path(hint, m_state, path);
            if (host.empty()) continue;
            add(host, path, "", ZedRemoteProjectSource::thread_workspace_hint);
        }
    }

    void sqlite_thread_cwds(const std::optional<std::filesystem::path>& db_path) {
        std::vector<std::filesystem::path> candidates;
        if (db_path) candidates.push_back(*db_path);
        else candidates = codex_sqlite::codex_session_db_paths_from_home(codex_home::default_codex_home_dir());
        std::vector<std::string> cwds;
        for (const auto& candidate : candidates) collect_thread_cwds(candidate, cwds);
        for (const auto& cwd : cwds) {
            if (!is_absolute_text(cwd)) continue;
            const std::string host = host_id_for_remote_path("", m_state, cwd);
            if (host.empty()) continue;
            add(host, cwd, "", ZedRemoteProjectSource::sqlite_thread_cwd);
        }
    }

    std::vector<ZedRemoteProject>& list() { return m_list; }

private:
    const json::Value& m_state;
    std::vector<ZedRemoteProject> m_list;
};

json::Value failed(const tessalo::Error& error) {
    json::Value out = json::Value::object();
    out["status"] = "failed";
    out["message"] = error.message();
    return out;
}

}  // namespace

std::string host_id_for_remote_path(std::string_view hint, const json::Value& state, std::string_view path) {
    if (!hint.empty()) return std::string(hint);
    const auto ordered = ordered_remote_projects_from_global_state(state);
    if (const json::Value* project = fallback::project_for_remote_path(ordered, path))
        return string_value(*project, "hostId");
    return string_value(state, "selected-remote-host-id");
}

ZedResult<std::vector<ZedRemoteProject>> list_zed_remote_projects_from_optional_state(
    const std::optional<json::Value>& state, const json::Value& payload,
    const std::optional<std::filesystem::path>& registry_path, const std::optional<std::filesystem::path>& db_path) {
    static const json::Value no_state;
    Merge merge(state ? *state : no_state);
    if (state) {
        merge.current_thread(payload);
        merge.codex_remote_projects();
        merge.thread_workspace_hints();
        merge.sqlite_thread_cwds(db_path);
    }
    auto entries = read_registry_projects(registry_path ? *registry_path : default_registry_path());
    if (!entries) return std::unexpected(entries.error());
    for (auto& entry : *entries) {
        entry.source = std::string(to_string(ZedRemoteProjectSource::recent));
        entry.is_current = false;
        push_project(merge.list(), entry);
    }
    return std::move(merge.list());
}

json::Value list_zed_remote_projects_response(const json::Value& payload) {
    const auto home = codex_home::default_codex_home_dir();
    std::optional<json::Value> state;
    auto bytes = config_text::read_optional_bytes(home / GLOBAL_STATE_FILE_NAME);
    if (!bytes) return failed(std::move(bytes.error()).context(std::string(READ_STATE_FAILED)));
    if (*bytes) {
        if (!utf8::is_valid(**bytes))
            return failed(tessalo::Error("stream did not contain valid UTF-8").context(std::string(READ_STATE_FAILED)));
        auto parsed = json::parse_strict(**bytes);
        if (!parsed) return failed(std::move(parsed.error()).context(std::string(PARSE_STATE_FAILED)));
        state = std::move(*parsed);
    }
    auto list = list_zed_remote_projects_from_optional_state(state, payload, default_registry_path(),
                                                             codex_sqlite::codex_session_db_path_from_home(home));
    if (!list) return failed(list.error());
    json::Value projects = json::Value::array();
    for (const auto& p : *list) projects.push_back(to_json(p));
    json::Value out = json::Value::object();
    out["status"] = "ok";
    out["projects"] = std::move(projects);
    return out;
}

}  // namespace zed_remote::registry
