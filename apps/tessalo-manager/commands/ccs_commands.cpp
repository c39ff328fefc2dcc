#include "commands/ccs_commands.hpp"

#include <set>

#include "ccs_import/ccs_import.hpp"
#include "commands/settings_commands.hpp"
#include "core/cat.hpp"
#include "relay_switch/stored_settings.hpp"
#include "settings_store/settings_store.hpp"
#include "utf8/utf8.hpp"

namespace commands {
namespace {

using tessalo::cat;

CommandResult failed_with_settings(std::string message) {
    return failed(std::move(message), answers::to_json(settings_payload_value().payload));
}

}  // namespace

CommandResult load_ccs_providers() {
    auto db_path = ccs_import::default_ccs_db_path();
    answers::CcsProvidersPayload payload{utf8::lossy_path(db_path), {}};
    auto providers = ccs_import::list_codex_providers_from_db(db_path);
    if (!providers) {
        return failed(cat("读取 cc-switch 供应商配置失败：", providers.error().message()), answers::to_json(payload));
    }
    payload.providers = std::move(*providers);
    std::string message = cat("已读取 cc-switch Codex 供应商配置：", payload.providers.size(), " 个。");
    return ok(std::move(message), answers::to_json(payload));
}

CommandResult import_ccs_providers() {
    auto providers = ccs_import::list_codex_providers_from_default_db();
    if (!providers) return failed_with_settings(cat("读取 cc-switch 供应商配置失败：", providers.error().message()));

    const auto store = settings::SettingsStore::default_store();
    auto loaded = store.load();
    settings::BackendSettings settings = loaded ? std::move(*loaded) : settings::BackendSettings::defaults();
    std::set<std::string> taken_keys;
    std::set<std::string> taken_ids;
    for (const auto& profile : settings.relay_profiles) {
        taken_keys.insert(ccs_import::imported_provider_identity(profile));
        taken_ids.insert(profile.id);
    }
    std::size_t added = 0;
    for (const auto& provider : *providers) {
        std::string key = ccs_import::provider_identity_from_ccs(provider);
        if (taken_keys.contains(key)) continue;
        auto profile = ccs_import::relay_profile_from_ccs(provider, taken_ids);
        taken_ids.insert(profile.id);
        taken_keys.insert(std::move(key));
        settings.relay_profiles.push_back(std::move(profile));
        ++added;
    }
    if (added == 0) return settings_payload("没有新的 cc-switch 供应商配置需要导入。", "设置读取失败");

    if (auto saved = store.save(relay_switch::normalize_settings_before_save(std::move(settings))); !saved) {
        return failed_with_settings(cat("保存 cc-switch 供应商配置失败：", saved.error().message()));
    }
    return settings_payload(cat("已从 cc-switch 导入供应商配置：", added, " 个。"), "导入供应商配置后重新读取设置失败");
}

}  // namespace commands
