#include "commands/settings_commands.hpp"

#include <mutex>

#include "app_discovery/app_discovery.hpp"
#include "account_lock/account_lock.hpp"
#include "relay_switch/config_sections.hpp"
#include "relay_config/provider_sync_names.hpp"
#include "commands/user_script_inventory.hpp"
#include "credentials/assistant_credentials.hpp"
#include "diagnostic_log/diagnostic_log.hpp"
#include "paths/paths.hpp"
#include "relay_config/common_config.hpp"
#include "relay_config/config_lines.hpp"
#include "relay_config/profile_storage.hpp"
#include "settings_store/settings_store.hpp"
#include "utf8/utf8.hpp"

namespace commands {
namespace {

using settings::BackendSettings;
using settings::SettingsStore;

constexpr std::string_view k_colon = "：";

std::string settings_path_text() { return utf8::lossy_path(paths::default_settings_path()); }

SettingsPayload payload_with(BackendSettings settings) {
    return {std::move(settings), settings_path_text(), user_script_inventory()};
}

tessalo::Result<void> clear_signed_in_api_key() {
    // Taken like the sign-out takes it, so a reset never overlaps a sign-in, a connection
    // command or a launch that is reading or writing the same key.
    auto guard = account_lock::lock_macos_account();
    auto cleared = assistant_credentials::clear_api_key();
    // No stored session means no signed-in account and no key to clear.
    if (!cleared && assistant_credentials::is_missing(cleared.error())) return {};
    return cleared;
}

std::mutex& clear_mutex() {
    static std::mutex m;
    return m;
}

ClearCloudApiKey& clear_hook() {
    static ClearCloudApiKey hook = clear_signed_in_api_key;
    return hook;
}

}  // namespace

BackendSettings normalize_settings_before_save(BackendSettings s) {
    if (auto app = app_paths::normalize_codex_app_path(s.codex_app_path)) s.codex_app_path = utf8::lossy_path(*app);

    s.relay_common_config_contents = relay_config::sanitize_common_config_contents(s.relay_common_config_contents);
    auto split = relay_config::split_context_sections(s.relay_common_config_contents);
    s.relay_common_config_contents = relay_switch::relay_join_config_sections({split.common});
    std::string moved = relay_switch::relay_join_config_sections({split.context});
    s.relay_context_config_contents = relay_config::sanitize_common_config_contents(
        relay_switch::relay_join_config_sections({s.relay_context_config_contents, moved}));

    for (auto& profile : s.relay_profiles) {
        auto normalized = relay_config::normalize_relay_profile_for_storage(profile);
        if (!normalized) {
            json::Value detail = json::Value::object();
            detail["profileId"] = profile.id;
            detail["profileName"] = profile.name;
            detail["error"] = normalized.error().message();
            (void)diagnostic_log::append_diagnostic_log("manager.normalize_relay_profile_for_storage.failed", detail);
        }
    }

    std::string shared = relay_switch::relay_join_config_sections({s.relay_common_config_contents, s.relay_context_config_contents});
    if (!utf8::trim(shared).empty()) {
        for (auto& profile : s.relay_profiles) {
            if (!profile.use_common_config || utf8::trim(profile.config_contents).empty()) continue;
            auto structured = relay_config::strip_common_config_from_config(profile.config_contents, shared);
            const std::string& base = structured ? *structured : profile.config_contents;
            profile.config_contents = relay_switch::strip_common_config_text_fallback(base, shared);
        }
    }

    s.provider_sync_saved_providers = relay_config::normalize_provider_sync_provider_list(std::move(s.provider_sync_saved_providers));
    s.provider_sync_manual_providers = relay_config::normalize_provider_sync_provider_list(std::move(s.provider_sync_manual_providers));
    s.provider_sync_last_selected_provider = std::string(utf8::trim(s.provider_sync_last_selected_provider));
    return s;
}

PayloadOrError settings_payload_value() {
    auto loaded = SettingsStore::default_store().load();
    if (!loaded) return {payload_with(BackendSettings::defaults()), std::move(loaded.error())};
    return {payload_with(std::move(*loaded)), std::nullopt};
}

CommandResult settings_payload(std::string_view success_message, std::string_view failure_prefix) {
    auto value = settings_payload_value();
    if (value.error)
        return failed(std::string(failure_prefix).append(k_colon).append(value.error->message()), answers::to_json(value.payload));
    return ok(std::string(success_message), answers::to_json(value.payload));
}

SettingsPayload fallback_settings_payload() { return settings_payload_value().payload; }

CommandResult load_settings() { return settings_payload("设置已加载。", "设置读取失败"); }

CommandResult save_settings(BackendSettings settings) {
    BackendSettings cleaned = normalize_settings_before_save(std::move(settings));
    if (auto saved = SettingsStore::default_store().save(cleaned); !saved)
        return failed(std::string("保存设置失败：").append(saved.error().message()), answers::to_json(payload_with(std::move(cleaned))));
    return settings_payload("设置已保存。", "设置保存后重新读取失败");
}

CommandResult reset_settings() {
    if (auto saved = SettingsStore::default_store().save(BackendSettings::defaults()); !saved)
        return failed(std::string("重置设置失败：").append(saved.error().message()),
                      answers::to_json(payload_with(BackendSettings::defaults())));
    ClearCloudApiKey clear;
    {
        std::lock_guard lock(clear_mutex());
        clear = clear_hook();
    }
    // A key that stays stored must not be reported as cleared: the answer says so.
    if (auto cleared = clear(); !cleared)
        return failed(std::string("重置设置失败：").append(cleared.error().message()),
                      answers::to_json(fallback_settings_payload()));
    return settings_payload("设置已重置为默认值，Pellory连接凭据已清除。", "设置重置后重新读取失败");
}

CommandResult reset_image_overlay_settings() {
    auto loaded = SettingsStore::default_store().load();
    // A file that exists but cannot be read still holds the user's other settings: saving
    // defaults over it would lose them all, so the reset is refused instead.
    if (!loaded)
        return failed(std::string("重置图片覆盖层失败：").append(loaded.error().message()),
                      answers::to_json(payload_with(BackendSettings::defaults())));
    BackendSettings s = std::move(*loaded);
    const BackendSettings defaults = BackendSettings::defaults();
    s.codex_app_image_overlay_enabled = defaults.codex_app_image_overlay_enabled;
    s.codex_app_image_overlay_path = defaults.codex_app_image_overlay_path;
    s.codex_app_image_overlay_opacity = defaults.codex_app_image_overlay_opacity;
    s.codex_app_image_overlay_fit_mode = defaults.codex_app_image_overlay_fit_mode;
    BackendSettings cleaned = normalize_settings_before_save(std::move(s));
    if (auto saved = SettingsStore::default_store().save(cleaned); !saved)
        return failed(std::string("重置图片覆盖层失败：").append(saved.error().message()),
                      answers::to_json(payload_with(std::move(cleaned))));
    return settings_payload("图片覆盖层设置已重置。", "图片覆盖层重置后重新读取失败");
}

ClearCloudApiKey set_clear_cloud_api_key(ClearCloudApiKey clear) {
    std::lock_guard lock(clear_mutex());
    std::swap(clear_hook(), clear);
    return clear;
}

}  // namespace commands
