#include "tessalo/data/zed_remote/zed_remote_registry.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "tessalo/core/config_text/config_text.hpp"
#include "tessalo/base/atomic_write.hpp"
#include "tessalo/core/json/record_reader.hpp"
#include "tessalo/core/paths/paths.hpp"
#include "tessalo/platform/clock.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace zed_remote::registry {
namespace {

constexpr std::array<std::string_view, 5> k_source_names{"currentThread", "codexRemoteProject", "threadWorkspaceHint",
                                                          "sqliteThreadCwd", "recent"};


std::unexpected<tessalo::Error> registry_error(std::string_view outer, tessalo::Error cause) {
    return tessalo::fail(std::move(cause).context(std::string(outer)));
}

/// The preference rank of a stored source text (unknown texts rank last).
std::size_t rank(std::string_view source) {
    auto s = source_from_string(source);
    return s ? static_cast<std::size_t>(*s) : k_source_names.size();
}

tessalo::Result<std::string> read_source(const json::Value& value) {
    auto index = json::read_variant(value, k_source_names);
    if (!index) return std::unexpected(index.error());
    return std::string(k_source_names[*index]);
}

tessalo::Result<std::optional<std::int64_t>> read_time(const json::Value& value) {
    if (value.is_null()) return std::optional<std::int64_t>();
    if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            return std::unexpected(json::invalid_value(value, "i64"));
        return std::optional<std::int64_t>(static_cast<std::int64_t>(value.get<std::uint64_t>()));
    }
    if (value.is_number_integer()) return std::optional<std::int64_t>(value.get<std::int64_t>());
    return std::unexpected(json::invalid_type(value, "i64"));
}

/// The registry element, read and written: the one place its keys are spelled.
const json::RecordTable<ZedRemoteProject>& project_table() {
    static const json::RecordTable<ZedRemoteProject> table(
        "ZedRemoteProject", json::request_rules,
        {
            json::required("id", &ZedRemoteProject::id),
            json::required("label", &ZedRemoteProject::label),
            json::required("hostId", &ZedRemoteProject::host_id),
            json::required("ssh", &ZedRemoteProject::ssh, read_ssh_target, target_to_json),
            json::required("path", &ZedRemoteProject::path),
            json::required("url", &ZedRemoteProject::url),
            json::required("source", &ZedRemoteProject::source, read_source),
            json::field("lastOpenedAtMs", &ZedRemoteProject::last_opened_at_ms, read_time),
            json::required("isCurrent", &ZedRemoteProject::is_current),
        });
    return table;
}

tessalo::Result<std::vector<ZedRemoteProject>> read_projects(const json::Value& value) {
    return json::read_list(value, [](const json::Value& v) { return read_project(v); });
}

json::Value registry_json(const std::vector<ZedRemoteProject>& records) {
    json::Value projects = json::Value::array();
    for (const auto& r : records) projects.push_back(to_json(r));
    json::Value out = json::Value::object();
    out["projects"] = std::move(projects);
    return out;
}

}  // namespace

json::Value to_json(const ZedRemoteProject& project) { return project_table().write(project); }

std::string_view to_string(ZedRemoteProjectSource source) { return k_source_names[static_cast<std::size_t>(source)]; }

std::optional<ZedRemoteProjectSource> source_from_string(std::string_view text) {
    for (std::size_t i = 0; i < k_source_names.size(); ++i)
        if (k_source_names[i] == text) return static_cast<ZedRemoteProjectSource>(i);
    return std::nullopt;
}

std::filesystem::path default_registry_path() { return paths::default_app_state_dir() / REGISTRY_FILE_NAME; }

std::string project_id(const SshTarget& target, std::string_view path) {
    std::string text(utf8::trim(target.user));
    text += '|';
    text += utf8::trim(target.host);
    text += '|';
    if (target.port) text += std::to_string(*target.port);
    text += '|';
    text += utf8::trim(path);
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (unsigned char byte : text) {
        hash ^= byte;
        hash *= 0x100000001b3ULL;
    }
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
    return std::string("zed-remote-project:") + digits;
}

std::string label_from_path(std::string_view path) {
    std::string_view rest = path;
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    const auto slash = rest.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    return std::string(last.empty() ? path : last);
}

bool project_path_matches(std::string_view path, std::string_view root) {
    while (!root.empty() && root.back() == '/') root.remove_suffix(1);
    if (root.empty()) return false;
    if (path == root) return true;
    return path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/';
}

ZedRemoteProject project_from_parts(std::string_view host_id, const SshTarget& target, std::string_view path,
                                    std::string url, std::string_view label, ZedRemoteProjectSource source,
                                    std::optional<std::int64_t> last_opened_at_ms, bool is_current) {
    ZedRemoteProject out;
    out.id = project_id(target, path);
    out.label = label.empty() ? label_from_path(path) : std::string(label);
    out.host_id = std::string(utf8::trim(host_id));
    out.ssh = target;
    out.path = std::string(utf8::trim(path));
    out.url = std::move(url);
    out.source = std::string(to_string(source));
    out.last_opened_at_ms = last_opened_at_ms;
    out.is_current = is_current;
    return out;
}

void push_project(std::vector<ZedRemoteProject>& list, const ZedRemoteProject& record) {
    auto it = std::find_if(list.begin(), list.end(), [&](const ZedRemoteProject& p) { return p.id == record.id; });
    if (it == list.end()) {
        list.push_back(record);
        return;
    }
    if (rank(record.source) < rank(it->source)) {
        it->source = record.source;
        it->label = record.label;
        it->host_id = record.host_id;
    }
    if (it->last_opened_at_ms) {
        if (record.last_opened_at_ms) it->last_opened_at_ms = std::max(*it->last_opened_at_ms, *record.last_opened_at_ms);
    } else {
        it->last_opened_at_ms = record.last_opened_at_ms;
    }
    it->is_current = it->is_current || record.is_current;
}

tessalo::Result<ZedRemoteProject> read_project(const json::Value& value) { return project_table().read(value); }

ZedResult<std::vector<ZedRemoteProject>> read_registry_projects(const std::filesystem::path& path) {
    auto bytes = config_text::read_optional_bytes(path);
    if (!bytes) return registry_error(READ_REGISTRY_FAILED, std::move(bytes.error()));
    if (!*bytes) return std::vector<ZedRemoteProject>();
    const std::string& text = **bytes;
    if (!utf8::is_valid(text)) return registry_error(READ_REGISTRY_FAILED, tessalo::Error("stream did not contain valid UTF-8"));
    if (utf8::is_blank(text)) return std::vector<ZedRemoteProject>();
    auto value = json::parse_strict(text);
    if (!value) return registry_error(PARSE_REGISTRY_FAILED, std::move(value.error()));
    auto list = read_projects(*value);
    if (list) return std::move(*list);
    if (value->is_object()) {
        auto it = value->find("projects");
        if (it == value->end()) return std::vector<ZedRemoteProject>();
        auto projects = read_projects(*it);
        if (projects) return std::move(*projects);
        return registry_error(PARSE_REGISTRY_FAILED, std::move(projects.error()));
    }
    return registry_error(PARSE_REGISTRY_FAILED, std::move(list.error()));
}

ZedResult<void> write_registry_projects(const std::filesystem::path& path, const std::vector<ZedRemoteProject>& records) {
    // Through a temporary sibling and a rename: a write cut short must not leave a file that
    // no later remember or forget could read.
    auto written = tessalo::atomic_write_private(path, json::write_pretty(registry_json(records)));
    if (!written) return registry_error(WRITE_REGISTRY_FAILED, std::move(written.error()));
    return {};
}

ZedResult<ZedRemoteProject> remember_zed_remote_project(const json::Value& payload, const std::optional<SshTarget>& target,
                                                        const std::optional<std::string>& url,
                                                        const std::filesystem::path& registry_path) {
    SshTarget ssh;
    if (target) {
        ssh = *target;
    } else {
        auto read = target_from_payload(payload);
        if (!read) return std::unexpected(read.error());
        ssh = std::move(*read);
    }
    const std::string path = string_value(payload, "path");
    std::string link;
    if (url) {
        link = *url;
    } else {
        auto built = build_zed_remote_url(ssh, path);
        if (!built) return std::unexpected(built.error());
        link = std::move(*built);
    }
    const std::int64_t now = std::max<std::int64_t>(platform::Clock::now_ms(), 0);
    auto record = project_from_parts(string_value(payload, "hostId"), ssh, path, std::move(link),
                                     string_value(payload, "label"), ZedRemoteProjectSource::recent, now, false);

    auto entries = read_registry_projects(registry_path);
    if (!entries) return std::unexpected(entries.error());
    push_project(*entries, record);
    std::stable_sort(entries->begin(), entries->end(), [](const ZedRemoteProject& a, const ZedRemoteProject& b) {
        return a.last_opened_at_ms.value_or(0) > b.last_opened_at_ms.value_or(0);
    });
    if (entries->size() > REGISTRY_LIMIT) entries->resize(REGISTRY_LIMIT);
    if (auto written = write_registry_projects(registry_path, *entries); !written) return std::unexpected(written.error());
    return record;
}

json::Value forget_zed_remote_project_response(const json::Value& payload, const std::filesystem::path& registry_path) {
    auto failed = [](const tessalo::Error& error) {
        json::Value out = json::Value::object();
        out["status"] = "failed";
        out["message"] = error.message();
        return out;
    };
    std::string id = string_value(payload, "id");
    if (id.empty()) {
        auto target = target_from_payload(payload);
        if (!target) return failed(target.error());
        id = project_id(*target, string_value(payload, "path"));
    }
    auto entries = read_registry_projects(registry_path);
    if (!entries) return failed(entries.error());
    const std::size_t before = entries->size();
    std::erase_if(*entries, [&](const ZedRemoteProject& p) { return p.id == id; });
    const std::size_t removed = before - entries->size();
    if (auto written = write_registry_projects(registry_path, *entries); !written) return failed(written.error());
    json::Value out = json::Value::object();
    out["status"] = "ok";
    out["removed"] = removed;
    return out;
}

}  // namespace zed_remote::registry
