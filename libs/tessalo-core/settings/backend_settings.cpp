#include "settings/backend_settings.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "settings/record_reader.hpp"
#include "utf8/utf8.hpp"

namespace settings {
namespace {

using detail::FieldRule;

json::Value string_list(const std::vector<std::string>& list) {
    json::Value out = json::Value::array();
    for (const auto& s : list) out.push_back(s);
    return out;
}

template <class R>
json::Value record_list(const std::vector<R>& list) {
    json::Value out = json::Value::array();
    for (const auto& r : list) out.push_back(r.to_json());
    return out;
}

Result<zed::ZedOpenStrategy> read_zed_open_strategy(const json::Value& value) {
    auto index = detail::read_variant(value, zed::k_zed_open_strategy_names);
    if (!index) return std::unexpected(index.error());
    return static_cast<zed::ZedOpenStrategy>(*index);
}

template <class R>
Result<std::vector<R>> read_records(const json::Value& value) {
    if (!value.is_array()) return std::unexpected(detail::invalid_type(value, "a sequence"));
    std::vector<R> out;
    out.reserve(value.size());
    for (const auto& element : value) {
        auto r = R::from_json(element);
        if (!r) return std::unexpected(r.error());
        out.push_back(std::move(*r));
    }
    return out;
}

#define TEXT(member)                                                                       \
    +[](BackendSettings& r, const json::Value& v) -> Result<void> {                        \
        auto s = detail::read_string(v);                                                   \
        if (!s) return std::unexpected(s.error());                                         \
        r.member = std::move(*s);                                                          \
        return {};                                                                         \
    }
#define FLAG(member)                                                                       \
    +[](BackendSettings& r, const json::Value& v) -> Result<void> {                        \
        auto b = detail::read_bool(v);                                                     \
        if (!b) return std::unexpected(b.error());                                         \
        r.member = *b;                                                                     \
        return {};                                                                         \
    }
#define LIST(member)                                                                       \
    +[](BackendSettings& r, const json::Value& v) -> Result<void> {                        \
        auto l = detail::read_string_list(v);                                              \
        if (!l) return std::unexpected(l.error());                                         \
        r.member = std::move(*l);                                                          \
        return {};                                                                         \
    }
#define ENUM(member, reader)                                                               \
    +[](BackendSettings& r, const json::Value& v) -> Result<void> {                        \
        auto e = reader(v);                                                                \
        if (!e) return std::unexpected(e.error());                                         \
        r.member = std::move(*e);                                                          \
        return {};                                                                         \
    }
// Bounded numbers: null is the default; a non-negative integer literal within the width is
// clamped; -0, fractions, exponents and values beyond the width fail.
#define NUMBER(member, type, max, width, fallback, clamp)                                  \
    +[](BackendSettings& r, const json::Value& v) -> Result<void> {                        \
        if (v.is_null()) {                                                                 \
            r.member = fallback;                                                           \
            return {};                                                                     \
        }                                                                                  \
        auto n = detail::read_unsigned(v, max, width);                                     \
        if (!n) return std::unexpected(n.error());                                         \
        r.member = clamp(static_cast<type>(*n));                                           \
        return {};                                                                         \
    }
#define RECORDS(member, type)                                                              \
    +[](BackendSettings& r, const json::Value& v) -> Result<void> {                        \
        auto l = read_records<type>(v);                                                    \
        if (!l) return std::unexpected(l.error());                                         \
        r.member = std::move(*l);                                                          \
        return {};                                                                         \
    }

const std::array<FieldRule<BackendSettings>, 54> k_fields{{
    {"codexAppPath", false, TEXT(codex_app_path)},
    {"codexExtraArgs", false, LIST(codex_extra_args)},
    {"providerSyncEnabled", false, FLAG(provider_sync_enabled)},
    {"providerSyncSavedProviders", false, LIST(provider_sync_saved_providers)},
    {"providerSyncManualProviders", false, LIST(provider_sync_manual_providers)},
    {"providerSyncLastSelectedProvider", false, TEXT(provider_sync_last_selected_provider)},
    {"relayProfilesEnabled", false, FLAG(relay_profiles_enabled)},
    {"enhancementsEnabled", false, FLAG(enhancements_enabled)},
    {"computerUseGuardEnabled", false, FLAG(computer_use_guard_enabled)},
    {"codexAppPluginMarketplaceUnlock", false, FLAG(codex_app_plugin_marketplace_unlock)},
    {"codexAppPluginAutoExpand", false, FLAG(codex_app_plugin_auto_expand)},
    {"codexAppModelWhitelistUnlock", false, FLAG(codex_app_model_whitelist_unlock)},
    {"codexAppSessionDelete", false, FLAG(codex_app_session_delete)},
    {"codexAppMarkdownExport", false, FLAG(codex_app_markdown_export)},
    {"codexAppPasteFix", false, FLAG(codex_app_paste_fix)},
    {"codexAppForceChineseLocale", false, FLAG(codex_app_force_chinese_locale)},
    {"codexAppFastStartup", false, FLAG(codex_app_fast_startup)},
    {"codexAppProjectMove", false, FLAG(codex_app_project_move)},
    {"codexAppThreadIdBadge", false, FLAG(codex_app_thread_id_badge)},
    {"codexAppConversationView", false, FLAG(codex_app_conversation_view)},
    {"codexAppThreadScrollRestore", false, FLAG(codex_app_thread_scroll_restore)},
    {"codexAppZedRemoteOpen", false, FLAG(codex_app_zed_remote_open)},
    {"zedRemoteOpenStrategy", false, ENUM(zed_remote_open_strategy, read_zed_open_strategy)},
    {"zedRemoteProjectRegistryEnabled", false, FLAG(zed_remote_project_registry_enabled)},
    {"zedRemoteSyncToZedSettings", false, FLAG(zed_remote_sync_to_zed_settings)},
    {"codexAppUpstreamWorktreeCreate", false, FLAG(codex_app_upstream_worktree_create)},
    {"codexAppNativeMenuPlacement", false, FLAG(codex_app_native_menu_placement)},
    {"codexAppNativeMenuLocalization", false, FLAG(codex_app_native_menu_localization)},
    {"codexAppServiceTierControls", false, FLAG(codex_app_service_tier_controls)},
    {"codexAppStepwiseEnabled", false, FLAG(codex_app_stepwise_enabled)},
    {"codexAppStepwiseDirectSend", false, FLAG(codex_app_stepwise_direct_send)},
    {"codexAppStepwiseBaseUrl", false, TEXT(codex_app_stepwise_base_url)},
    {"codexAppStepwiseApiKey", false, TEXT(codex_app_stepwise_api_key)},
    {"codexAppStepwiseApiKeyEnv", false, ENUM(codex_app_stepwise_api_key_env, empty_as_default_stepwise_api_key_env)},
    {"codexAppStepwiseModel", false, TEXT(codex_app_stepwise_model)},
    {"codexAppStepwiseMaxItems", false, NUMBER(codex_app_stepwise_max_items, std::uint8_t, 255, "u8", 6, clamp_stepwise_max_items)},
    {"codexAppStepwiseMaxInputChars", false, NUMBER(codex_app_stepwise_max_input_chars, std::uint32_t, UINT32_MAX, "u32", 6000, clamp_stepwise_max_input_chars)},
    {"codexAppStepwiseMaxOutputTokens", false, NUMBER(codex_app_stepwise_max_output_tokens, std::uint32_t, UINT32_MAX, "u32", 500, clamp_stepwise_max_output_tokens)},
    {"codexAppStepwiseTimeoutMs", false, NUMBER(codex_app_stepwise_timeout_ms, std::uint64_t, UINT64_MAX, "u64", 8000, clamp_stepwise_timeout_ms)},
    {"codexAppImageOverlayEnabled", false, FLAG(codex_app_image_overlay_enabled)},
    {"codexAppImageOverlayPath", false, TEXT(codex_app_image_overlay_path)},
    {"codexAppImageOverlayOpacity", false, NUMBER(codex_app_image_overlay_opacity, std::uint8_t, 255, "u8", 35, clamp_image_overlay_opacity)},
    {"codexAppImageOverlayFitMode", false, ENUM(codex_app_image_overlay_fit_mode, deserialize_image_overlay_fit_mode)},
    {"codexGoalsEnabled", false, FLAG(codex_goals_enabled)},
    {"launchMode", false, ENUM(launch_mode, read_launch_mode)},
    {"relayBaseUrl", false, TEXT(relay_base_url)},
    {"relayApiKey", false, TEXT(relay_api_key)},
    {"relayProfiles", false, RECORDS(relay_profiles, RelayProfile)},
    {"relayCommonConfigContents", false, TEXT(relay_common_config_contents)},
    {"relayContextConfigContents", false, TEXT(relay_context_config_contents)},
    {"activeRelayId", false, TEXT(active_relay_id)},
    {"aggregateRelayProfiles", false, RECORDS(aggregate_relay_profiles, AggregateRelayProfile)},
    {"activeAggregateRelayId", false, TEXT(active_aggregate_relay_id)},
    {"relayTestModel", false, TEXT(relay_test_model)},
}};

#undef TEXT
#undef FLAG
#undef LIST
#undef ENUM
#undef NUMBER
#undef RECORDS

constexpr std::array<std::string_view, 5> k_fit_modes{"fit", "fill", "tile", "center", "stretch"};

}  // namespace

const std::vector<std::string_view>& backend_settings_keys() {
    static const std::vector<std::string_view> keys = [] {
        std::vector<std::string_view> out;
        for (const auto& f : k_fields) out.push_back(f.key);
        return out;
    }();
    return keys;
}

std::vector<RelayProfile> default_relay_profiles() { return {RelayProfile::defaults()}; }
std::string default_active_relay_id() { return "default"; }
std::string default_relay_test_model() { return "gpt-5.4-mini"; }
std::string default_stepwise_api_key_env() { return "CODEX_STEPWISE_API_KEY"; }
std::string default_image_overlay_fit_mode() { return "fit"; }

std::uint8_t clamp_stepwise_max_items(std::uint8_t value) { return std::min<std::uint8_t>(value, 6); }
std::uint32_t clamp_stepwise_max_input_chars(std::uint32_t value) { return std::clamp<std::uint32_t>(value, 1000, 24000); }
std::uint32_t clamp_stepwise_max_output_tokens(std::uint32_t value) { return std::clamp<std::uint32_t>(value, 100, 4000); }
std::uint64_t clamp_stepwise_timeout_ms(std::uint64_t value) { return std::clamp<std::uint64_t>(value, 1000, 60000); }
std::uint8_t clamp_image_overlay_opacity(std::uint8_t value) {
    if (value == 0) return 1;
    return std::min<std::uint8_t>(value, 100);
}

std::string normalize_image_overlay_fit_mode(std::string_view text) {
    for (auto mode : k_fit_modes)
        if (mode == text) return std::string(text);
    return default_image_overlay_fit_mode();
}

Result<std::string> deserialize_image_overlay_fit_mode(const json::Value& value) {
    if (value.is_null()) return default_image_overlay_fit_mode();
    if (!value.is_string()) return std::unexpected(detail::invalid_type(value, "a string"));
    return normalize_image_overlay_fit_mode(value.get_ref<const std::string&>());
}

Result<std::string> empty_as_default_stepwise_api_key_env(const json::Value& value) {
    if (value.is_null()) return default_stepwise_api_key_env();
    if (!value.is_string()) return std::unexpected(detail::invalid_type(value, "a string"));
    const auto& text = value.get_ref<const std::string&>();
    if (text.empty()) return default_stepwise_api_key_env();
    return text;
}

Result<BackendSettings> BackendSettings::from_text(std::string_view text) {
    auto value = detail::parse_record_text(text);
    if (!value) return std::unexpected(value.error());
    if (!value->is_object() && !value->is_array())
        return std::unexpected(detail::invalid_type(*value, "struct BackendSettings"));
    return from_json(*value);
}

Result<BackendSettings> BackendSettings::from_json(const json::Value& value) {
    BackendSettings out;
    if (auto r = detail::read_record<BackendSettings>(out, value, k_fields, "BackendSettings"); !r)
        return std::unexpected(r.error());
    return out;
}

json::Value BackendSettings::to_json() const {
    json::Value out = json::Value::object();
    out["codexAppPath"] = codex_app_path;
    out["codexExtraArgs"] = string_list(codex_extra_args);
    out["providerSyncEnabled"] = provider_sync_enabled;
    out["providerSyncSavedProviders"] = string_list(provider_sync_saved_providers);
    out["providerSyncManualProviders"] = string_list(provider_sync_manual_providers);
    out["providerSyncLastSelectedProvider"] = provider_sync_last_selected_provider;
    out["relayProfilesEnabled"] = relay_profiles_enabled;
    out["enhancementsEnabled"] = enhancements_enabled;
    out["computerUseGuardEnabled"] = computer_use_guard_enabled;
    out["codexAppPluginMarketplaceUnlock"] = codex_app_plugin_marketplace_unlock;
    out["codexAppPluginAutoExpand"] = codex_app_plugin_auto_expand;
    out["codexAppModelWhitelistUnlock"] = codex_app_model_whitelist_unlock;
    out["codexAppSessionDelete"] = codex_app_session_delete;
    out["codexAppMarkdownExport"] = codex_app_markdown_export;
    out["codexAppPasteFix"] = codex_app_paste_fix;
    out["codexAppForceChineseLocale"] = codex_app_force_chinese_locale;
    out["codexAppFastStartup"] = codex_app_fast_startup;
    out["codexAppProjectMove"] = codex_app_project_move;
    out["codexAppThreadIdBadge"] = codex_app_thread_id_badge;
    out["codexAppConversationView"] = codex_app_conversation_view;
    out["codexAppThreadScrollRestore"] = codex_app_thread_scroll_restore;
    out["codexAppZedRemoteOpen"] = codex_app_zed_remote_open;
    out["zedRemoteOpenStrategy"] = std::string(zed::to_string(zed_remote_open_strategy));
    out["zedRemoteProjectRegistryEnabled"] = zed_remote_project_registry_enabled;
    out["zedRemoteSyncToZedSettings"] = zed_remote_sync_to_zed_settings;
    out["codexAppUpstreamWorktreeCreate"] = codex_app_upstream_worktree_create;
    out["codexAppNativeMenuPlacement"] = codex_app_native_menu_placement;
    out["codexAppNativeMenuLocalization"] = codex_app_native_menu_localization;
    out["codexAppServiceTierControls"] = codex_app_service_tier_controls;
    out["codexAppStepwiseEnabled"] = codex_app_stepwise_enabled;
    out["codexAppStepwiseDirectSend"] = codex_app_stepwise_direct_send;
    out["codexAppStepwiseBaseUrl"] = codex_app_stepwise_base_url;
    out["codexAppStepwiseApiKey"] = codex_app_stepwise_api_key;
    out["codexAppStepwiseApiKeyEnv"] = codex_app_stepwise_api_key_env;
    out["codexAppStepwiseModel"] = codex_app_stepwise_model;
    out["codexAppStepwiseMaxItems"] = static_cast<std::uint64_t>(codex_app_stepwise_max_items);
    out["codexAppStepwiseMaxInputChars"] = static_cast<std::uint64_t>(codex_app_stepwise_max_input_chars);
    out["codexAppStepwiseMaxOutputTokens"] = static_cast<std::uint64_t>(codex_app_stepwise_max_output_tokens);
    out["codexAppStepwiseTimeoutMs"] = static_cast<std::uint64_t>(codex_app_stepwise_timeout_ms);
    out["codexAppImageOverlayEnabled"] = codex_app_image_overlay_enabled;
    out["codexAppImageOverlayPath"] = codex_app_image_overlay_path;
    out["codexAppImageOverlayOpacity"] = static_cast<std::uint64_t>(codex_app_image_overlay_opacity);
    out["codexAppImageOverlayFitMode"] = codex_app_image_overlay_fit_mode;
    out["codexGoalsEnabled"] = codex_goals_enabled;
    out["launchMode"] = std::string(to_string(launch_mode));
    out["relayBaseUrl"] = relay_base_url;
    out["relayApiKey"] = relay_api_key;
    out["relayProfiles"] = record_list(relay_profiles);
    out["relayCommonConfigContents"] = relay_common_config_contents;
    out["relayContextConfigContents"] = relay_context_config_contents;
    out["activeRelayId"] = active_relay_id;
    out["aggregateRelayProfiles"] = record_list(aggregate_relay_profiles);
    out["activeAggregateRelayId"] = active_aggregate_relay_id;
    out["relayTestModel"] = relay_test_model;
    return out;
}

RelayProfile BackendSettings::active_relay_profile() const {
    // Settings from the single-relay era: one untouched default profile, with the relay in
    // the legacy keys.
    if (active_relay_id == "default" && relay_profiles.size() == 1 && relay_profiles.front() == RelayProfile::defaults() &&
        (!relay_base_url.empty() || !relay_api_key.empty())) {
        RelayProfile migrated = RelayProfile::defaults();
        migrated.base_url = relay_base_url;
        migrated.upstream_base_url = relay_base_url;
        migrated.api_key = relay_api_key;
        migrated.relay_mode = RelayMode::mixed_api;
        migrated.official_mix_api_key = true;
        return migrated;
    }
    for (const auto& profile : relay_profiles)
        if (profile.id == active_relay_id) return profile;
    RelayProfile fallback = RelayProfile::defaults();
    fallback.id = active_relay_id.empty() ? "default" : active_relay_id;
    fallback.base_url = relay_base_url;
    fallback.upstream_base_url = relay_base_url;
    fallback.api_key = relay_api_key;
    return fallback;
}

std::optional<AggregateRelayProfile> BackendSettings::active_aggregate_relay_profile() const {
    const RelayProfile* active = nullptr;
    for (const auto& profile : relay_profiles) {
        if (profile.id == active_relay_id) {
            active = &profile;
            break;
        }
    }
    if (active == nullptr || active->relay_mode != RelayMode::aggregate) return std::nullopt;
    std::string key = std::string(utf8::trim(active_aggregate_relay_id));
    if (key.empty()) key = active->id;
    else if (key != active->id) return std::nullopt;
    for (const auto& aggregate : aggregate_relay_profiles)
        if (aggregate.id == key) return aggregate;
    return std::nullopt;
}

}  // namespace settings
