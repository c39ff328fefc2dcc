#pragma once
// BackendSettings: the manager's one settings record (settings.json, the `settings`
// argument of the settings commands, and the `settings` member of their answers).
//
// Reading applies one rule set whatever the source: every key optional, unknown keys
// skipped, a declared key twice fails, wrong JSON types (null included, except for the
// keys where null means the default) fail, the bounded numbers are clamped, and a failure
// anywhere fails the whole reading. Writing always gives all 54 keys in declaration order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessalo/base/result.hpp"
#include "tessalo/core/json/json.hpp"
#include "tessalo/core/settings/relay_profile.hpp"
#include "tessalo/core/settings/zed_open_strategy.hpp"

namespace settings {

// Field functions: the readers apply them, and the record's defaults are built from them.
[[nodiscard]] std::vector<RelayProfile> default_relay_profiles();
[[nodiscard]] std::string default_active_relay_id();
[[nodiscard]] std::string default_relay_test_model();

struct BackendSettings {
    std::string codex_app_path;
    std::vector<std::string> codex_extra_args;
    bool provider_sync_enabled = false;
    std::vector<std::string> provider_sync_saved_providers;
    std::vector<std::string> provider_sync_manual_providers;
    std::string provider_sync_last_selected_provider;
    bool relay_profiles_enabled = true;
    bool enhancements_enabled = true;
    bool computer_use_guard_enabled = false;
    bool codex_app_plugin_marketplace_unlock = true;
    bool codex_app_plugin_auto_expand = true;
    bool codex_app_model_whitelist_unlock = true;
    bool codex_app_session_delete = true;
    bool codex_app_markdown_export = true;
    bool codex_app_paste_fix = false;
    bool codex_app_force_chinese_locale = true;
    bool codex_app_fast_startup = false;
    bool codex_app_project_move = true;
    bool codex_app_thread_id_badge = false;
    bool codex_app_conversation_view = false;
    bool codex_app_thread_scroll_restore = true;
    bool codex_app_zed_remote_open = true;
    ZedOpenStrategy zed_remote_open_strategy = ZedOpenStrategy::add_to_focused_workspace;
    bool zed_remote_project_registry_enabled = true;
    bool zed_remote_sync_to_zed_settings = false;
    bool codex_app_upstream_worktree_create = true;
    bool codex_app_native_menu_placement = true;
    bool codex_app_native_menu_localization = true;
    bool codex_app_service_tier_controls = false;
    bool codex_app_stepwise_enabled = false;
    bool codex_app_stepwise_direct_send = false;
    std::string codex_app_stepwise_base_url;
    std::string codex_app_stepwise_api_key;
    std::string codex_app_stepwise_api_key_env = "CODEX_STEPWISE_API_KEY";
    std::string codex_app_stepwise_model;
    std::uint8_t codex_app_stepwise_max_items = 6;
    std::uint32_t codex_app_stepwise_max_input_chars = 6000;
    std::uint32_t codex_app_stepwise_max_output_tokens = 500;
    std::uint64_t codex_app_stepwise_timeout_ms = 8000;
    bool codex_app_image_overlay_enabled = false;
    std::string codex_app_image_overlay_path;
    std::uint8_t codex_app_image_overlay_opacity = 35;
    std::string codex_app_image_overlay_fit_mode = "fit";
    bool codex_goals_enabled = false;
    LaunchMode launch_mode = LaunchMode::patch;
    std::string relay_base_url;
    std::string relay_api_key;
    std::vector<RelayProfile> relay_profiles = default_relay_profiles();
    std::string relay_common_config_contents;
    std::string relay_context_config_contents;
    std::string active_relay_id = default_active_relay_id();
    std::vector<AggregateRelayProfile> aggregate_relay_profiles;
    std::string active_aggregate_relay_id;
    std::string relay_test_model = default_relay_test_model();

    /// The record of defaults (the same as reading `{}` or `[]`).
    [[nodiscard]] static BackendSettings defaults() { return BackendSettings{}; }

    /// Reads a JSON text: one object or array, only whitespace around it, no byte-order mark.
    [[nodiscard]] static Result<BackendSettings> from_text(std::string_view text);
    /// Reads a parsed value: an object by key, an array by position (at most 54 elements).
    [[nodiscard]] static Result<BackendSettings> from_json(const json::Value& value);
    /// The bridge's decoder of the `settings` argument (same rules as `from_json`).
    [[nodiscard]] static Result<BackendSettings> from_command(const json::Value& value) { return from_json(value); }

    /// All 54 keys in declaration order.
    [[nodiscard]] json::Value to_json() const;
    /// Compact text for command answers.
    [[nodiscard]] std::string to_compact_text() const { return json::write_compact(to_json()); }
    /// Two-space pretty text without a final newline (the file form).
    [[nodiscard]] std::string to_pretty_text() const { return json::write_pretty(to_json()); }

    /// The profile the relay commands act on: the single-relay migration, else the first
    /// profile whose id equals `activeRelayId`, else a fallback built from the legacy keys.
    [[nodiscard]] RelayProfile active_relay_profile() const;
    /// The aggregate relay of the active profile when that profile is an aggregate one.
    [[nodiscard]] std::optional<AggregateRelayProfile> active_aggregate_relay_profile() const;

    friend bool operator==(const BackendSettings&, const BackendSettings&) = default;
};

/// The 54 keys in declaration order (the order of every JSON text the system writes).
[[nodiscard]] const std::vector<std::string_view>& backend_settings_keys();

// More field functions; the defaults hold the same values.
[[nodiscard]] std::string default_stepwise_api_key_env();
[[nodiscard]] std::string default_image_overlay_fit_mode();
[[nodiscard]] std::uint8_t clamp_stepwise_max_items(std::uint8_t value);
[[nodiscard]] std::uint32_t clamp_stepwise_max_input_chars(std::uint32_t value);
[[nodiscard]] std::uint32_t clamp_stepwise_max_output_tokens(std::uint32_t value);
[[nodiscard]] std::uint64_t clamp_stepwise_timeout_ms(std::uint64_t value);
[[nodiscard]] std::uint8_t clamp_image_overlay_opacity(std::uint8_t value);
/// The text itself when it is exactly "fit", "fill", "tile", "center" or "stretch"; else "fit".
[[nodiscard]] std::string normalize_image_overlay_fit_mode(std::string_view text);
/// Reader of `codexAppImageOverlayFitMode`: null -> "fit"; a string -> normalised; else fails.
[[nodiscard]] Result<std::string> deserialize_image_overlay_fit_mode(const json::Value& value);
/// Reader of `codexAppStepwiseApiKeyEnv`: null or "" -> the default; other strings unchanged.
[[nodiscard]] Result<std::string> empty_as_default_stepwise_api_key_env(const json::Value& value);

}  // namespace settings
