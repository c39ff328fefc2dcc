#include "tessalo/core/relay_config/profile_fields.hpp"

#include <algorithm>
#include <vector>

#include "tessalo/core/config_text/config_text.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace relay_config {

namespace {

using settings::RelayMode;
using settings::RelayProtocol;

std::string trimmed(std::string_view s) { return std::string(utf8::trim(s)); }

/// The table of the root `model_provider`, in any form, when both are there.
std::optional<toml_edit::TableRef> active_provider_table(toml_edit::Document& doc) {
    auto id = config_text::active_provider_id(doc);
    if (!id) return std::nullopt;
    return config_text::provider_table(doc, *id);
}

std::optional<std::string> non_blank_string(const toml_edit::TableRef& table, std::string_view key) {
    auto v = table.get_string(key);
    if (!v) return std::nullopt;
    auto t = trimmed(*v);
    if (t.empty()) return std::nullopt;
    return t;
}

std::optional<std::string> bearer_token_of(std::string_view config_text) {
    auto token = experimental_bearer_token_from_config(config_text);
    return token ? *token : std::nullopt;
}

}  // namespace

std::string relay_profile_model(const settings::RelayProfile& profile) {
    if (auto model = config_text::root_string(profile.config_contents, "model"); model && !utf8::trim(*model).empty())
        return *model;
    return trimmed(profile.model);
}

std::string relay_profile_base_url(const settings::RelayProfile& profile) {
    if (profile.relay_mode == RelayMode::aggregate) return std::string(k_local_proxy_base_url);
    bool chat = profile.protocol == RelayProtocol::chat_completions;
    if (chat) {
        if (auto up = trimmed(profile.upstream_base_url); !up.empty()) return up;
        if (auto v = config_text::root_string(profile.config_contents, "tessalo_chat_base_url");
            v && !utf8::trim(*v).empty())
            return *v;
        if (auto legacy = trimmed(profile.base_url); !legacy.empty()) return legacy;
    }
    if (auto provider = provider_string_from_config(profile.config_contents)) {
        if (chat && *provider == k_local_proxy_base_url) return {};
        return *provider;
    }
    return trimmed(profile.base_url);
}

std::string relay_profile_api_key(const settings::RelayProfile& profile) {
    if (profile.relay_mode == RelayMode::aggregate) return std::string(k_aggregate_api_key);
    std::optional<std::string> key;
    if (profile.relay_mode == RelayMode::mixed_api || profile.relay_mode == RelayMode::pure_api) {
        key = codex_auth_api_key(profile.auth_contents);
        if (!key) key = bearer_token_of(profile.config_contents);
    } else {
        key = bearer_token_of(profile.config_contents);
    }
    if (key) return *key;
    return trimmed(profile.api_key);
}

std::optional<std::string> codex_auth_api_key(std::string_view auth_text) {
    auto value = json::parse_strict(auth_text);
    if (!value || !value->is_object()) return std::nullopt;
    auto it = value->find("OPENAI_API_KEY");
    if (it == value->end() || !it->is_string()) return std::nullopt;
    auto key = trimmed(it->get_ref<const std::string&>());
    if (key.empty()) return std::nullopt;
    return key;
}

std::optional<std::string> provider_string_from_config(std::string_view config_text) {
    auto doc = config_text::parse_toml_document(config_text);
    if (!doc) return std::nullopt;
    if (auto active = active_provider_table(*doc))
        if (auto url = non_blank_string(*active, "base_url")) return url;
    auto providers = config_text::provider_tables(*doc);
    if (!providers) return std::nullopt;
    for (const auto& id : providers->keys()) {
        auto table = providers->table(id);
        if (!table) continue;
        if (auto url = non_blank_string(*table, "base_url")) return url;
    }
    return std::nullopt;
}

tessalo::Result<std::optional<std::string>> experimental_bearer_token_from_config(std::string_view config_text) {
    auto doc = TESSALO_TRY(config_text::parse_toml_document(config_text));
    auto active = active_provider_table(doc);
    if (!active) return std::optional<std::string>{};
    return non_blank_string(*active, "experimental_bearer_token");
}

tessalo::Result<std::string> remove_experimental_bearer_token_from_config(std::string_view config_text) {
    auto doc = TESSALO_TRY(config_text::parse_toml_document(config_text));
    if (auto providers = config_text::provider_tables(doc)) {
        for (const auto& id : providers->keys()) {
            if (auto table = providers->table(id); table && table->contains("experimental_bearer_token"))
                (void)table->remove("experimental_bearer_token");
        }
    }
    return config_text::ensure_trailing_newline(doc.render());
}

std::optional<std::string> root_positive_int_string(std::string_view config_text, std::string_view key) {
    auto doc = config_text::parse_toml_document(config_text);
    if (!doc) return std::nullopt;
    if (auto n = doc->root().get_integer(key); n && *n > 0) return std::to_string(*n);
    return std::nullopt;
}

std::string merge_model_into_model_list(std::string_view model, std::string_view model_list) {
    std::vector<std::string> names;
    if (auto m = trimmed(model); !m.empty()) names.push_back(m);
    std::size_t start = 0;
    while (start <= model_list.size()) {
        auto end = model_list.find_first_of("\n\r,", start);
        if (end == std::string_view::npos) end = model_list.size();
        auto piece = trimmed(model_list.substr(start, end - start));
        if (!piece.empty() && std::find(names.begin(), names.end(), piece) == names.end()) names.push_back(piece);
        start = end + 1;
    }
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out.push_back('\n');
        out += names[i];
    }
    return out;
}

json::Value relay_profile_test_payload(bool chat_completions, std::string_view model) {
    json::Value body = json::Value::object();
    body["model"] = std::string(model);
    if (chat_completions) {
        json::Value message = json::Value::object();
        message["role"] = "user";
        message["content"] = "hi";
        body["messages"] = json::Value::array({message});
        body["max_tokens"] = 16;
    } else {
        body["input"] = "hi";
        body["max_output_tokens"] = 16;
    }
    return body;
}

}  // namespace relay_config
