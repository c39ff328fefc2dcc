#include "tessalo/core/overview/overview.hpp"

#include "tessalo/core/app_discovery/app_discovery.hpp"
#include "tessalo/core/app_paths/app_paths.hpp"
#include "tessalo/base/version.hpp"
#include "tessalo/core/paths/paths.hpp"
#include "tessalo/core/settings_store/settings_store.hpp"
#include "tessalo/core/utf8/utf8.hpp"
#include "tessalo/core/windows_privilege/windows_privilege.hpp"

namespace overview {
namespace {

json::Value shortcut_path_state(const install::ShortcutState& state) {
    json::Value v = json::Value::object();
    v["status"] = state.installed ? "installed" : "missing";
    v["path"] = state.path ? json::Value(*state.path) : json::Value(nullptr);
    return v;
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

json::Value path_state(const std::optional<std::filesystem::path>& path) {
    json::Value v = json::Value::object();
    v["status"] = path ? "found" : "missing";
    v["path"] = path ? json::Value(utf8::lossy_path(*path)) : json::Value(nullptr);
    return v;
}

json::Value overview_payload(const std::optional<OverviewSnapshot>& snapshot) {
    json::Value v = json::Value::object();
    const install::ShortcutState missing{false, std::nullopt};
    std::optional<std::filesystem::path> app = snapshot ? snapshot->codex_app : std::nullopt;
    v["codex_app"] = path_state(app);
    std::optional<std::string> version = app ? app_paths::codex_app_version(*app) : std::nullopt;
    v["codex_version"] = version ? json::Value(*version) : json::Value(nullptr);
    v["silent_shortcut"] = shortcut_path_state(snapshot ? snapshot->entrypoints.silent_shortcut : missing);
    v["management_shortcut"] = shortcut_path_state(snapshot ? snapshot->entrypoints.management_shortcut : missing);
    v["latest_launch"] = snapshot && snapshot->latest_launch ? launch_status::to_json(*snapshot->latest_launch) : json::Value(nullptr);
    v["current_version"] = tessalo::kVersion;
    v["update_status"] = "not_checked";
    v["settings_path"] = utf8::lossy_path(paths::default_settings_path());
    v["logs_path"] = utf8::lossy_path(paths::default_diagnostic_log_path());
    auto elevated = windows_privilege::is_process_elevated();
    v["is_elevated"] = elevated ? json::Value(*elevated) : json::Value(nullptr);
    return v;
}

}  // namespace overview
