#include "tessalo/core/relay_config/relay_status.hpp"

#include "tessalo/core/config_text/config_text.hpp"
#include "tessalo/base/base64.hpp"
#include "tessalo/core/relay_config/profile_fields.hpp"
#include "tessalo/core/utf8/utf8.hpp"
#include "tessalo/core/json/record_reader.hpp"

namespace relay_config {

namespace {

/// The claim of OpenAI's identity provider that holds the account's profile.
constexpr const char* k_profile_claim = "https://api.openai.com/profile";

std::string read_or_empty(const std::filesystem::path& path) {
    auto text = config_text::read_optional_text(path);
    return text ? std::move(*text) : std::string();
}

std::optional<std::string> label_from_token(std::string_view token) {
    auto dot = token.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    auto rest = token.substr(dot + 1);
    auto payload = rest.substr(0, rest.find('.'));
    auto bytes = tessalo::base64::decode_url(payload);
    if (!bytes) return std::nullopt;
    auto claims = json::parse_strict(*bytes);
    if (!claims || !claims->is_object()) return std::nullopt;
    const json::Value* candidate = nullptr;
    if (auto it = claims->find("email"); it != claims->end() && it->is_string()) {
        candidate = &*it;
    } else if (auto p = claims->find(k_profile_claim); p != claims->end() && p->is_object()) {
        if (auto e = p->find("email"); e != p->end() && e->is_string()) candidate = &*e;
    }
    if (!candidate) {
        if (auto n = claims->find("name"); n != claims->end() && n->is_string()) candidate = &*n;
    }
    if (!candidate) return std::nullopt;
    auto label = utf8::trim(candidate->get_ref<const std::string&>());
    if (label.empty()) return std::nullopt;
    return std::string(label);
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

json::Value RelayStatus::to_json() const {
    static const json::RecordTable<RelayStatus> table("RelayStatus", json::answer_rules,
                                                      {
                                                          json::field("authenticated", &RelayStatus::authenticated),
                                                          json::field("authSource", &RelayStatus::auth_source),
                                                          json::field("accountLabel", &RelayStatus::account_label),
                                                          json::field("configPath", &RelayStatus::config_path),
                                                          json::field("configured", &RelayStatus::configured),
                                                          json::field("requiresOpenaiAuth", &RelayStatus::requires_openai_auth),
                                                          json::field("hasBearerToken", &RelayStatus::has_bearer_token),
                                                      });
    return table.write(*this);
}

bool tokens_have_login_secret(const json::Value& tokens) {
    if (!tokens.is_object()) return false;
    for (const char* key : {"access_token", "id_token", "refresh_token"}) {
        auto it = tokens.find(key);
        if (it != tokens.end() && it->is_string() && !utf8::is_blank(it->get_ref<const std::string&>())) return true;
    }
    return false;
}

bool auth_holds_chatgpt_login(const json::Value& auth) {
    if (!auth.is_object()) return false;
    // A null mode is an absent one, as Codex reads it (and as a null OPENAI_API_KEY is no key).
    if (auto mode = auth.find("auth_mode"); mode != auth.end() && !mode->is_null()) {
        if (!mode->is_string() || !ascii_iequals(mode->get_ref<const std::string&>(), "chatgpt")) return false;
    } else if (auto key = auth.find("OPENAI_API_KEY");
               key != auth.end() && key->is_string() && !utf8::is_blank(key->get_ref<const std::string&>())) {
        // Without a mode Codex goes by what the file holds: a key makes it an API-key login,
        // whatever tokens sit beside it.
        return false;
    }
    auto tokens = auth.find("tokens");
    return tokens != auth.end() && tokens_have_login_secret(*tokens);
}

ChatgptAuthStatus chatgpt_auth_status_from_home(const std::filesystem::path& codex_home) {
    ChatgptAuthStatus none{"", k_chatgpt_login_missing, std::nullopt, false};
    auto auth_path = codex_home / "auth.json";
    auto root = json::parse_strict(read_or_empty(auth_path));
    if (!root || !auth_holds_chatgpt_login(*root)) return none;
    auto tokens = root->find("tokens");
    ChatgptAuthStatus found{utf8::lossy_path(auth_path), k_chatgpt_login_found, std::nullopt, true};
    for (const char* key : {"id_token", "access_token"}) {
        auto t = tokens->find(key);
        if (t == tokens->end() || !t->is_string()) continue;
        if (auto label = label_from_token(t->get_ref<const std::string&>())) {
            found.account_label = std::move(label);
            break;
        }
    }
    return found;
}

RelayConfigStatus relay_config_status_from_home(const std::filesystem::path& codex_home) {
    RelayConfigStatus status;
    auto config_path = codex_home / "config.toml";
    status.config_path = utf8::lossy_path(config_path);
    auto config = read_or_empty(config_path);
    auto auth = read_or_empty(codex_home / "auth.json");

    // Read as Codex reads it: a file that does not parse is no configuration (Codex
    // refuses to start on it), and the provider table counts in any of TOML's forms.
    auto doc = config_text::parse_toml_document(config);
    if (!doc) return status;
    auto id = doc->root().get_string("model_provider");
    if (!id || utf8::trim(*id).empty()) return status;
    auto table = config_text::provider_table(*doc, *id);
    if (!table) return status;
    auto non_blank = [&](std::string_view key) {
        auto v = table->get_string(key);
        return v && !utf8::trim(*v).empty();
    };
    status.requires_openai_auth = table->get_bool("requires_openai_auth") == true;
    status.has_bearer_token = non_blank("experimental_bearer_token");
    status.configured =
        status.requires_openai_auth && non_blank("base_url") && (status.has_bearer_token || codex_auth_api_key(auth).has_value());
    return status;
}

RelayStatus relay_status_from_home(const std::filesystem::path& codex_home) {
    auto login = chatgpt_auth_status_from_home(codex_home);
    auto config = relay_config_status_from_home(codex_home);
    RelayStatus s;
    s.authenticated = login.authenticated;
    s.auth_source = std::move(login.auth_source);
    s.account_label = std::move(login.account_label);
    s.config_path = std::move(config.config_path);
    s.configured = config.configured;
    s.requires_openai_auth = config.requires_openai_auth;
    s.has_bearer_token = config.has_bearer_token;
    return s;
}

RelayStatus default_relay_status() { return relay_status_from_home(config_text::default_codex_home_dir()); }

}  // namespace relay_config
