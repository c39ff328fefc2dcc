#include "manager/commands/ccs_commands.hpp"

#include "tessalo/core/ccs_import/ccs_import.hpp"
#include "manager/commands/settings_commands.hpp"
#include "tessalo/base/cat.hpp"
#include "tessalo/core/relay_switch/stored_settings.hpp"
#include "tessalo/core/settings_store/settings_store.hpp"
#include "tessalo/core/utf8/utf8.hpp"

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

    const auto store = settings_store::SettingsStore::default_store();
    auto loaded = store.load();
    settings::BackendSettings settings = loaded ? std::move(*loaded) : settings::BackendSettings::defaults();
    const std::size_t added = ccs_import::append_new_providers(settings.relay_profiles, *providers);
    if (added == 0) return settings_payload("没有新的 cc-switch 供应商配置需要导入。", "设置读取失败");

    if (auto saved = store.save(relay_switch::normalize_settings_before_save(std::move(settings))); !saved) {
        return failed_with_settings(cat("保存 cc-switch 供应商配置失败：", saved.error().message()));
    }
    return settings_payload(cat("已从 cc-switch 导入供应商配置：", added, " 个。"), "导入供应商配置后重新读取设置失败");
}

}  // namespace commands

namespace handlers {

bridge::Answer load_ccs_providers(bridge::Call&) { return bridge::answer(commands::load_ccs_providers()); }

bridge::Answer import_ccs_providers(bridge::Call&) { return bridge::answer(commands::import_ccs_providers()); }

}  // namespace handlers
