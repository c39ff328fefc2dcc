#include "tessalo/core/relay_config/profile_storage.hpp"

#include <cstdint>

#include "tessalo/core/config_text/config_text.hpp"
#include "tessalo/core/json/json.hpp"
#include "tessalo/core/model_suffix/model_suffix.hpp"
#include "tessalo/core/relay_config/profile_config.hpp"
#include "tessalo/core/relay_config/profile_fields.hpp"
#include "tessalo/core/relay_config/relay_status.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace relay_config {
namespace {

bool blank(std::string_view text) { return utf8::trim(text).empty(); }

// The official profile keeps its auth text only when it holds a login: a ChatGPT login by
// the same rule the login status reads the live auth.json with, or login tokens beside an
// API key that Codex goes by instead (neither is dropped: the next write of the profile
// gives the pair back as it was).
enum class OfficialAuth : std::uint8_t { none, chatgpt, key_beside_tokens };

OfficialAuth official_auth_of(std::string_view auth) {
    auto value = json::parse_strict(auth);
    if (!value) return OfficialAuth::none;
    if (auth_holds_chatgpt_login(*value)) return OfficialAuth::chatgpt;
    auto tokens = value->is_object() ? value->find("tokens") : value->end();
    if (tokens != value->end() && tokens_have_login_secret(*tokens) && codex_auth_api_key(auth))
        return OfficialAuth::key_beside_tokens;
    return OfficialAuth::none;
}

bool config_names_a_provider(std::string_view config) {
    auto doc = config_text::parse_toml_document(config);
    return doc && config_text::active_provider_id(*doc).has_value();
}

}  // namespace

tessalo::Result<void> normalize_relay_profile_for_storage(settings::RelayProfile& profile) {
    using settings::RelayMode;

    // Windows: suffixes in the model list move into the window map.
    if (blank(profile.model_windows) && profile.model_list.find('[') != std::string::npos) {
        auto [names, windows] = model_suffix::migrate_model_list_with_suffixes(profile.model_list);
        profile.model_list = std::move(names);
        json::Value map = json::Value::object();
        for (const auto& [name, window] : windows) map[name] = window;
        profile.model_windows = json::write_compact(map);
    }

    if (profile.relay_mode == RelayMode::official && !profile.official_mix_api_key) {
        // The official login alone: no provider of our own, no API key anywhere.
        const bool parses = blank(profile.config_contents) || config_text::parse_toml_document(profile.config_contents).has_value();
        if (parses && (!blank(profile.base_url) || !blank(profile.api_key) ||
                       codex_auth_api_key(profile.auth_contents).has_value() ||
                       config_names_a_provider(profile.config_contents)))
            profile.config_contents.clear();
        if (!blank(profile.model_list)) profile.model_list = merge_model_into_model_list(profile.model, profile.model_list);
        profile.model.clear();
        profile.base_url.clear();
        profile.api_key.clear();
        profile.upstream_base_url.clear();
        switch (official_auth_of(profile.auth_contents)) {
            case OfficialAuth::chatgpt: {
                auto cleaned = remove_openai_api_key_from_auth_contents(profile.auth_contents);
                if (!cleaned) return std::unexpected(cleaned.error());
                profile.auth_contents = std::move(*cleaned);
                break;
            }
            case OfficialAuth::key_beside_tokens: break;
            case OfficialAuth::none: profile.auth_contents.clear(); break;
        }
        return {};
    }

    const std::string base_url = relay_profile_base_url(profile);
    const std::string api_key = relay_profile_api_key(profile);
    if (!blank(profile.config_contents) || profile.relay_mode == RelayMode::pure_api || profile.official_mix_api_key) {
        auto completed = complete_relay_profile_config(profile);
        if (!completed) return std::unexpected(completed.error());
        profile.config_contents = std::move(*completed);
        if (profile.relay_mode == RelayMode::pure_api) {
            if (blank(profile.auth_contents) && !blank(api_key)) {
                json::Value auth = json::Value::object();
                auth["OPENAI_API_KEY"] = std::string(utf8::trim(api_key));
                profile.auth_contents = json::write_pretty(auth);
            }
        } else if (profile.relay_mode == RelayMode::official) {
            auto cleaned = remove_openai_api_key_from_auth_contents(profile.auth_contents);
            if (!cleaned) return std::unexpected(cleaned.error());
            profile.auth_contents = std::move(*cleaned);
        }
    }
    profile.model = relay_profile_model(profile);
    profile.model_list = merge_model_into_model_list(profile.model, profile.model_list);
    profile.upstream_base_url = base_url;
    profile.base_url = base_url;
    profile.api_key = relay_profile_api_key(profile);
    return {};
}

}  // namespace relay_config
