#include "tessalo/core/relay_switch/stored_settings.hpp"

#include "tessalo/core/app_discovery/app_discovery.hpp"
#include "tessalo/core/config_text/config_text.hpp"
#include "tessalo/core/config_text/lines.hpp"
#include "tessalo/core/diagnostic_log/diagnostic_log.hpp"
#include "tessalo/core/relay_config/common_config.hpp"
#include "tessalo/core/relay_config/config_lines.hpp"
#include "tessalo/core/relay_config/profile_storage.hpp"
#include "tessalo/core/relay_config/provider_sync_names.hpp"
#include "tessalo/core/relay_switch/config_sections.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace relay_switch {

settings::BackendSettings normalize_settings_before_save(settings::BackendSettings s) {
    if (auto app = app_discovery::normalize_codex_app_path(s.codex_app_path)) s.codex_app_path = utf8::lossy_path(*app);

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
            // By the document where the profile's text and the shared text parse; line by line
            // only where one of them does not (lines of a multi-line string are no keys).
            auto structured = relay_config::strip_common_config_from_config(profile.config_contents, shared);
            const std::string& base = structured ? *structured : profile.config_contents;
            const bool parsed = config_text::validate_toml_text(config_text::skip_byte_order_marks(base)) &&
                                config_text::validate_toml_text(config_text::skip_byte_order_marks(shared));
            profile.config_contents = parsed ? base : relay_switch::strip_common_config_text_fallback(base, shared);
        }
    }

    s.provider_sync_saved_providers = relay_config::normalize_provider_sync_provider_list(std::move(s.provider_sync_saved_providers));
    s.provider_sync_manual_providers = relay_config::normalize_provider_sync_provider_list(std::move(s.provider_sync_manual_providers));
    s.provider_sync_last_selected_provider = std::string(utf8::trim(s.provider_sync_last_selected_provider));
    return s;
}

}  // namespace relay_switch
