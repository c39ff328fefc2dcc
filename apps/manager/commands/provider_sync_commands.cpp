// The provider-sync commands: the run and the target discovery on the blocking pool.

#include "manager/commands/provider_sync_commands.hpp"

#include <algorithm>
#include <exception>
#include <optional>

#include "tessalo/core/relay_config/provider_sync_names.hpp"
#include "tessalo/base/cat.hpp"
#include "tessalo/core/runtime/runtime.hpp"
#include "tessalo/core/settings_store/settings_store.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace commands {

namespace {

settings::BackendSettings load_or_defaults() {
    auto loaded = settings_store::SettingsStore::default_store().load();
    return loaded ? std::move(*loaded) : settings::BackendSettings::defaults();
}

bool holds(const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

std::string task_failure(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace

void persist_provider_sync_selection(const std::string& raw) {
    const std::string name(utf8::trim(raw));
    if (name.empty()) return;
    settings::BackendSettings s = load_or_defaults();
    s.provider_sync_last_selected_provider = name;
    if (!holds(s.provider_sync_saved_providers, name)) s.provider_sync_saved_providers.push_back(name);
    s.provider_sync_saved_providers = relay_config::normalize_provider_sync_provider_list(std::move(s.provider_sync_saved_providers));
    (void)settings_store::SettingsStore::default_store().save(s);
}

void merge_manual_provider_sync_targets(provider_sync::ProviderSyncTargetList& list,
                                        const std::vector<std::string>& names,
                                        const settings::BackendSettings& settings) {
    using provider_sync::ProviderSyncTargetSource;
    for (const auto& name : names) {
        const bool manual = holds(settings.provider_sync_manual_providers, name);
        const bool saved = holds(settings.provider_sync_saved_providers, name);
        auto it = std::find_if(list.targets.begin(), list.targets.end(), [&](const auto& t) { return t.id == name; });
        if (it != list.targets.end()) {
            if (std::find(it->sources.begin(), it->sources.end(), ProviderSyncTargetSource::manual) == it->sources.end()) {
                it->sources.push_back(ProviderSyncTargetSource::manual);
                std::sort(it->sources.begin(), it->sources.end());
            }
            it->isManual = manual;
            it->isSaved = saved;
            continue;
        }
        provider_sync::ProviderSyncTargetOption option;
        option.id = name;
        option.sources = {ProviderSyncTargetSource::manual};
        option.isCurrentProvider = name == list.currentProvider;
        option.isManual = manual;
        option.isSaved = saved;
        list.targets.push_back(std::move(option));
    }
    provider_sync::sort_targets(list.targets);
}

CommandResult provider_sync_answer(const provider_sync::ProviderSyncResult& result) {
    json::Value payload = result.to_json();
    if (result.syncStatus != provider_sync::ProviderSyncStatus::synced) {
        return failed(tessalo::cat("供应商同步失败：", result.syncMessage), std::move(payload));
    }
    return ok(tessalo::cat("供应商已同步一次：", result.changedSessionFiles, " 个会话文件，", result.sqliteRowsUpdated,
                           " 行索引，跳过 ", result.skippedLockedRolloutFiles.size(), " 个占用文件。"),
              std::move(payload));
}

}  // namespace commands

namespace handlers {

bridge::Answer sync_providers_now(bridge::Call& call) {
    auto requested = call.optional_string_arg("targetProvider");
    if (!requested) return bridge::reject(requested.error());
    std::optional<std::string> target;
    if (*requested && !utf8::is_blank(**requested)) target = std::string(utf8::trim(**requested));
    std::optional<provider_sync::ProviderSyncResult> outcome;
    try {
        outcome = runtime::spawn_blocking([target] { return provider_sync::run_provider_sync_with_target(std::nullopt, target); }).get();
    } catch (...) {
        return bridge::answer(commands::failed(
            tessalo::cat("供应商同步失败：", "provider sync task failed: ", commands::task_failure(std::current_exception())),
            json::Value::object()));
    }
    if (outcome->syncStatus == provider_sync::ProviderSyncStatus::synced) {
        commands::persist_provider_sync_selection(target ? *target : outcome->targetProvider);
    }
    return bridge::answer(commands::provider_sync_answer(*outcome));
}

bridge::Answer load_provider_sync_targets(bridge::Call&) {
    auto loaded = settings_store::SettingsStore::default_store().load();
    const settings::BackendSettings s = loaded ? std::move(*loaded) : settings::BackendSettings::defaults();
    std::optional<provider_sync::ProviderSyncTargetList> list;
    try {
        list = runtime::spawn_blocking([] { return provider_sync::load_provider_sync_targets(std::nullopt); }).get();
    } catch (...) {
        return bridge::answer(commands::failed(tessalo::cat("Provider 同步目标加载失败：",
                                                            "provider target discovery task failed: ",
                                                            commands::task_failure(std::current_exception())),
                                               json::Value::object()));
    }
    std::vector<std::string> names;
    for (const auto* group : {&s.provider_sync_manual_providers, &s.provider_sync_saved_providers}) {
        for (const auto& name : *group) {
            const std::string_view trimmed = utf8::trim(name);
            if (!trimmed.empty()) names.emplace_back(trimmed);
        }
    }
    commands::merge_manual_provider_sync_targets(*list, names, s);
    return bridge::answer(commands::ok("Provider 同步目标已加载。", list->to_json()));
}

}  // namespace handlers
