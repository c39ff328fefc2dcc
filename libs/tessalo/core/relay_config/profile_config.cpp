#include "tessalo/core/relay_config/profile_config.hpp"

#include <array>

#include "tessalo/core/config_text/config_text.hpp"
#include "tessalo/core/json/json.hpp"
#include "tessalo/core/model_suffix/model_suffix.hpp"
#include "tessalo/core/relay_config/profile_fields.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace relay_config {
namespace {

constexpr std::array<std::string_view, 8> k_reserved{"oss",        "openai",         "ollama",  "lmstudio",
                                                     "ollama-chat", "amazon-bedrock", "Tessalo", "Tesselin"};

// Sets `key` unless it already holds an equal value: an unchanged value keeps the way the
// user wrote it (quotes, spacing), and the document is not re-indexed for nothing.
void set_if_changed(toml_edit::TableRef table, std::string_view key, const toml_edit::Value& value) {
    if (auto current = table.value(key); current && semantically_equal(*current, value)) return;
    table.set(key, value);
}

std::string first_model_of_list(std::string_view list) {
    for (const auto& piece : model_suffix::split_model_list(list)) return piece;
    return {};
}

}  // namespace

bool is_reserved_provider_id(std::string_view id) {
    for (auto r : k_reserved)
        if (r == id) return true;
    return false;
}

std::string active_or_default_provider_id(toml_edit::Document& doc) {
    auto id = config_text::active_provider_id(doc);
    if (!id || is_reserved_provider_id(*id)) return "custom";
    return *id;
}

void set_provider_id(toml_edit::Document& doc, std::string_view id) {
    set_if_changed(doc.root(), "model_provider", toml_edit::Value::string(id));
}

tessalo::Result<std::string> complete_relay_profile_config(const settings::RelayProfile& profile) {
    auto doc = config_text::parse_toml_document(profile.config_contents);
    if (!doc) return std::unexpected(doc.error());
    auto root = doc->root();

    const std::string provider = active_or_default_provider_id(*doc);
    set_provider_id(*doc, provider);

    std::string model = relay_profile_model(profile);
    if (utf8::trim(model).empty()) model = first_model_of_list(profile.model_list);
    auto name = std::string(utf8::trim(model_suffix::parse_model_suffix(model).first));
    if (!name.empty()) set_if_changed(root, "model", toml_edit::Value::string(name));

    const std::string base_url = relay_profile_base_url(profile);
    const std::string api_key = relay_profile_api_key(profile);

    if (root.contains("tessalo_chat_base_url")) (void)root.remove("tessalo_chat_base_url");

    // Only the active provider's table survives, whatever form `model_providers` is written
    // in (headers, dotted keys, one inline table). Its table stays where it is: taking it out
    // and putting it back would lose it when `model_providers` is the implicit parent of a
    // "[model_providers.<id>]" header (the usual form), which vanishes with its last child.
    if (auto providers = config_text::provider_tables(*doc)) {
        for (const auto& key : providers->keys())
            if (key != provider) config_text::remove_provider_table(*doc, key);
    }

    // The profile's own provider table is completed where it stands, in whatever form the
    // profile wrote it (a header, dotted keys, an inline table): a new header table in its
    // place would drop the keys it holds, its key among them.
    auto table = [&]() -> tessalo::Result<toml_edit::TableRef> {
        if (auto existing = config_text::provider_table(*doc, provider)) return *existing;
        return config_text::ensure_provider_table(*doc, provider);
    }();
    if (!table) return std::unexpected(table.error());
    auto existing_name = table->get_string("name");
    if (!existing_name || utf8::trim(*existing_name).empty()) table->set("name", toml_edit::Value::string(provider));
    auto wire_api = table->get_string("wire_api");
    if (!wire_api || utf8::trim(*wire_api).empty()) table->set("wire_api", toml_edit::Value::string("responses"));
    if (!table->get_bool("requires_openai_auth")) table->set("requires_openai_auth", toml_edit::Value::boolean(true));

    std::string url = profile.protocol == settings::RelayProtocol::chat_completions
                          ? std::string(k_local_proxy_base_url)
                          : std::string(utf8::trim(base_url));
    if (!url.empty()) set_if_changed(*table, "base_url", toml_edit::Value::string(url));

    if (profile.relay_mode == settings::RelayMode::pure_api) {
        if (table->contains("experimental_bearer_token")) (void)table->remove("experimental_bearer_token");
    } else {
        auto key = utf8::trim(api_key);
        if (!key.empty()) set_if_changed(*table, "experimental_bearer_token", toml_edit::Value::string(key));
    }

    config_text::move_model_providers_before_profiles(*doc);
    return config_text::ensure_trailing_newline(doc->render());
}

tessalo::Result<std::string> remove_openai_api_key_from_auth_contents(std::string_view auth) {
    if (utf8::trim(auth).empty()) return std::string();
    auto value = json::parse_strict(auth);
    if (!value) return tessalo::fail(std::move(value.error()).context("auth.json JSON 解析失败"));
    if (!value->is_object()) return tessalo::fail("auth.json 必须是 JSON 对象");
    json::swap_remove(*value, "OPENAI_API_KEY");
    if (value->empty()) return std::string();
    return json::write_pretty(*value) + "\n";
}

}  // namespace relay_config
