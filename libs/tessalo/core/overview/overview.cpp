#include "tessalo/core/overview/overview.hpp"

#include "tessalo/core/app_discovery/app_discovery.hpp"
#include "tessalo/core/app_paths/app_paths.hpp"
#include "tessalo/core/json/record_reader.hpp"
#include "tessalo/base/version.hpp"
#include "tessalo/core/paths/paths.hpp"
#include "tessalo/core/settings_store/settings_store.hpp"
#include "tessalo/core/utf8/utf8.hpp"
#include "tessalo/core/windows_privilege/windows_privilege.hpp"

namespace overview {
namespace {

PathState shortcut_path_state(const install::ShortcutState& state) {
    return {state.installed ? PathStatus::installed : PathStatus::missing, state.path};
}

PathState app_path_state(const std::optional<std::filesystem::path>& path) {
    if (!path) return {PathStatus::missing, std::nullopt};
    return {PathStatus::found, utf8::lossy_path(*path)};
}

}  // namespace

OverviewSnapshot load_overview_payload() {
    auto settings = settings_store::SettingsStore::default_store().load();
    std::string saved = settings ? settings->codex_app_path : std::string();
    OverviewSnapshot snapshot;
    snapshot.codex_app = app_discovery::resolve_codex_app_dir_with_saved(std::nullopt, saved);
    snapshot.entrypoints = install::inspect_entrypoints();
    if (auto latest = launch_status::StatusStore::default_store().load_latest(); latest) snapshot.latest_launch = *latest;
    return snapshot;
}

Overview overview_of(const std::optional<OverviewSnapshot>& snapshot) {
    Overview o;
    const install::ShortcutState missing{false, std::nullopt};
    std::optional<std::filesystem::path> app = snapshot ? snapshot->codex_app : std::nullopt;
    o.codex_app = app_path_state(app);
    if (app) o.codex_version = app_paths::codex_app_version(*app);
    o.silent_shortcut = shortcut_path_state(snapshot ? snapshot->entrypoints.silent_shortcut : missing);
    o.management_shortcut = shortcut_path_state(snapshot ? snapshot->entrypoints.management_shortcut : missing);
    if (snapshot) o.latest_launch = snapshot->latest_launch;
    o.current_version = tessalo::kVersion;
    o.update_status = "not_checked";
    o.settings_path = utf8::lossy_path(paths::default_settings_path());
    o.logs_path = utf8::lossy_path(paths::default_diagnostic_log_path());
    if (auto elevated = windows_privilege::is_process_elevated(); elevated) o.is_elevated = *elevated;
    return o;
}

std::string_view to_string(PathStatus status) {
    switch (status) {
        case PathStatus::found: return "found";
        case PathStatus::installed: return "installed";
        case PathStatus::missing: break;
    }
    return "missing";
}

json::Value to_json(const PathState& p) {
    static const json::RecordTable<PathState> table("PathState", json::answer_rules, {
        json::field("status", &PathState::status),
        json::field("path", &PathState::path),
    });
    return table.write(p);
}

json::Value to_json(const Overview& p) {
    static const json::RecordTable<Overview> table("Overview", json::answer_rules, {
        json::field("codex_app", &Overview::codex_app),
        json::field("codex_version", &Overview::codex_version),
        json::field("silent_shortcut", &Overview::silent_shortcut),
        json::field("management_shortcut", &Overview::management_shortcut),
        json::field("latest_launch", &Overview::latest_launch),
        json::field("current_version", &Overview::current_version),
        json::field("update_status", &Overview::update_status),
        json::field("settings_path", &Overview::settings_path),
        json::field("logs_path", &Overview::logs_path),
        json::field("is_elevated", &Overview::is_elevated),
    });
    return table.write(p);
}

}  // namespace overview
