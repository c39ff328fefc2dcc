#include "tessalo/core/settings/backend_settings.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "tessalo/core/json/record_reader.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace settings {
namespace {

using json::field;

template <class R>
Result<std::vector<R>> records(const json::Value& value) {
    return json::read_list(value, R::from_json, json::Floats::as_written);
}

// Bounded numbers: null is the default; a non-negative integer literal within the width is
// clamped; -0, fractions, exponents and values beyond the width fail.
template <class T, T fallback, T (*clamp)(T)>
Result<T> bounded(const json::Value& value) {
    if (value.is_null()) return fallback;
    auto n = json::DefaultRead<T>::read(value, json::Floats::as_written);
    if (!n) return std::unexpected(std::move(n.error()));
    return clamp(*n);
}

/// settings.json, the settings argument and the answers' settings: the one place the keys are
/// spelled, in the order of every text written.
const json::RecordTable<BackendSettings>& settings_table() {
    static const json::RecordTable<BackendSettings> table("BackendSettings", json::settings_rules, {
        field("codexAppPath", &BackendSettings::codex_app_path),
        field("codexExtraArgs", &BackendSettings::codex_extra_args),
        field("providerSyncEnabled", &BackendSettings::provider_sync_enabled),
        field("providerSyncSavedProviders", &BackendSettings::provider_sync_saved_providers),
        field("providerSyncManualProviders", &BackendSettings::provider_sync_manual_providers),
        field("providerSyncLastSelectedProvider", &BackendSettings::provider_sync_last_selected_provider),
        field("relayProfilesEnabled", &BackendSettings::relay_profiles_enabled),
        field("enhancementsEnabled", &BackendSettings::enhancements_enabled),
        field("computerUseGuardEnabled", &BackendSettings::computer_use_guard_enabled),
        field("codexAppPluginMarketplaceUnlock", &BackendSettings::codex_app_plugin_marketplace_unlock),
        field("codexAppPluginAutoExpand", &BackendSettings::codex_app_plugin_auto_expand),
        field("codexAppModelWhitelistUnlock", &BackendSettings::codex_app_model_whitelist_unlock),
        field("codexAppSessionDelete", &BackendSettings::codex_app_session_delete),
        field("codexAppMarkdownExport", &BackendSettings::codex_app_markdown_export),
        field("codexAppPasteFix", &BackendSettings::codex_app_paste_fix),
        field("codexAppForceChineseLocale", &BackendSettings::codex_app_force_chinese_locale),
        field("codexAppFastStartup", &BackendSettings::codex_app_fast_startup),
        field("codexAppProjectMove", &BackendSettings::codex_app_project_move),
        field("codexAppThreadIdBadge", &BackendSettings::codex_app_thread_id_badge),
        field("codexAppConversationView", &BackendSettings::codex_app_conversation_view),
        field("codexAppThreadScrollRestore", &BackendSettings::codex_app_thread_scroll_restore),
        field("codexAppZedRemoteOpen", &BackendSettings::codex_app_zed_remote_open),
        field("zedRemoteOpenStrategy", &BackendSettings::zed_remote_open_strategy, read_zed_open_strategy),
        field("zedRemoteProjectRegistryEnabled", &BackendSettings::zed_remote_project_registry_enabled),
        field("zedRemoteSyncToZedSettings", &BackendSettings::zed_remote_sync_to_zed_settings),
        field("codexAppUpstreamWorktreeCreate", &BackendSettings::codex_app_upstream_worktree_create),
        field("codexAppNativeMenuPlacement", &BackendSettings::codex_app_native_menu_placement),
        field("codexAppNativeMenuLocalization", &BackendSettings::codex_app_native_menu_localization),
        field("codexAppServiceTierControls", &BackendSettings::codex_app_service_tier_controls),
        field("codexAppStepwiseEnabled", &BackendSettings::codex_app_stepwise_enabled),
        field("codexAppStepwiseDirectSend", &BackendSettings::codex_app_stepwise_direct_send),
        field("codexAppStepwiseBaseUrl", &BackendSettings::codex_app_stepwise_base_url),
        field("codexAppStepwiseApiKey", &BackendSettings::codex_app_stepwise_api_key),
        field("codexAppStepwiseApiKeyEnv", &BackendSettings::codex_app_stepwise_api_key_env, empty_as_default_stepwise_api_key_env),
        field("codexAppStepwiseModel", &BackendSettings::codex_app_stepwise_model),
        field("codexAppStepwiseMaxItems", &BackendSettings::codex_app_stepwise_max_items, bounded<std::uint8_t, 6, clamp_stepwise_max_items>),
        field("codexAppStepwiseMaxInputChars", &BackendSettings::codex_app_stepwise_max_input_chars, bounded<std::uint32_t, 6000, clamp_stepwise_max_input_chars>),
        field("codexAppStepwiseMaxOutputTokens", &BackendSettings::codex_app_stepwise_max_output_tokens, bounded<std::uint32_t, 500, clamp_stepwise_max_output_tokens>),
        field("codexAppStepwiseTimeoutMs", &BackendSettings::codex_app_stepwise_timeout_ms, bounded<std::uint64_t, 8000, clamp_stepwise_timeout_ms>),
        field("codexAppImageOverlayEnabled", &BackendSettings::codex_app_image_overlay_enabled),
        field("codexAppImageOverlayPath", &BackendSettings::codex_app_image_overlay_path),
        field("codexAppImageOverlayOpacity", &BackendSettings::codex_app_image_overlay_opacity, bounded<std::uint8_t, 35, clamp_image_overlay_opacity>),
        field("codexAppImageOverlayFitMode", &BackendSettings::codex_app_image_overlay_fit_mode, deserialize_image_overlay_fit_mode),
        field("codexGoalsEnabled", &BackendSettings::codex_goals_enabled),
        field("launchMode", &BackendSettings::launch_mode, read_launch_mode),
        field("relayBaseUrl", &BackendSettings::relay_base_url),
        field("relayApiKey", &BackendSettings::relay_api_key),
        field("relayProfiles", &BackendSettings::relay_profiles, records<RelayProfile>),
        field("relayCommonConfigContents", &BackendSettings::relay_common_config_contents),
        field("relayContextConfigContents", &BackendSettings::relay_context_config_contents),
        field("activeRelayId", &BackendSettings::active_relay_id),
        field("aggregateRelayProfiles", &BackendSettings::aggregate_relay_profiles, records<AggregateRelayProfile>),
        field("activeAggregateRelayId", &BackendSettings::active_aggregate_relay_id),
        field("relayTestModel", &BackendSettings::relay_test_model),
    });
    return table;
}

constexpr std::array<std::string_view, 5> k_fit_modes{"fit", "fill", "tile", "center", "stretch"};

}  // namespace

const std::vector<std::string_view>& backend_settings_keys() {
    static const std::vector<std::string_view> keys = settings_table().keys();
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
    if (!value.is_string()) return std::unexpected(json::invalid_type(value, "a string", json::Floats::as_written));
    return normalize_image_overlay_fit_mode(value.get_ref<const std::string&>());
}

Result<std::string> empty_as_default_stepwise_api_key_env(const json::Value& value) {
    if (value.is_null()) return default_stepwise_api_key_env();
    if (!value.is_string()) return std::unexpected(json::invalid_type(value, "a string", json::Floats::as_written));
    const auto& text = value.get_ref<const std::string&>();
    if (text.empty()) return default_stepwise_api_key_env();
    return text;
}

Result<BackendSettings> BackendSettings::from_text(std::string_view text) {
    // Repeated keys are marked, so the record, not the parser, decides whether one matters.
    auto value = json::parse_strict(text, {.allow_bom = false, .mark_repeated_keys = true});
    if (!value) return std::unexpected(value.error());
    return from_json(*value);
}

Result<BackendSettings> BackendSettings::from_json(const json::Value& value) {
    return settings_table().read(value);
}

json::Value BackendSettings::to_json() const { return settings_table().write(*this); }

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
