#include "tessalo/core/ccs_import/ccs_import.hpp"

#include <sqlite3.h>

#include <limits>
#include <memory>

#include "tessalo/core/config_text/config_text.hpp"
#include "tessalo/core/config_text/lines.hpp"
#include "tessalo/base/cat.hpp"
#include "tessalo/base/sha256.hpp"
#include "tessalo/core/paths/paths.hpp"
#include "tessalo/core/relay_config/profile_catalog.hpp"
#include "tessalo/platform/env.hpp"
#include "tessalo/core/toml_edit/toml_edit.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace ccs_import {
namespace {

using tessalo::cat;
namespace fs = std::filesystem;

constexpr std::string_view k_id_prefix = "ccs-";
constexpr std::string_view k_ascii_suffix = "(ccswitch)";

// Four lines; lines two to four indented by nine spaces.
constexpr const char* k_query =
    "SELECT id, name, settings_config\n"
    "         FROM providers\n"
    "         WHERE app_type = 'codex'\n"
    "         ORDER BY COALESCE(sort_index, 999999), created_at ASC, id ASC";

struct DbClose {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StmtClose {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string_view cut_suffix_once(std::string_view name) {
    if (name.ends_with(k_name_suffix)) return name.substr(0, name.size() - k_name_suffix.size());
    if (name.ends_with(k_ascii_suffix)) return name.substr(0, name.size() - k_ascii_suffix.size());
    return name;
}

std::string_view trim_slashes(std::string_view text) {
    while (text.ends_with('/')) text.remove_suffix(1);
    return text;
}

std::optional<std::string> clean_base_url(std::string_view value) {
    std::string_view cleaned = trim_slashes(utf8::trim(value));
    if (cleaned.empty()) return std::nullopt;
    return std::string(cleaned);
}

const char* column_type_name(int type) {
    switch (type) {
        case SQLITE_INTEGER: return "Integer";
        case SQLITE_FLOAT: return "Real";
        case SQLITE_BLOB: return "Blob";
        case SQLITE_NULL: return "Null";
        default: return "Text";
    }
}

/// Column `index` as text; NULL, numbers, blobs and ill-formed text fail the listing.
tessalo::Result<std::string> text_column(sqlite3_stmt* stmt, int index) {
    int type = sqlite3_column_type(stmt, index);
    const char* name = sqlite3_column_name(stmt, index);
    if (type != SQLITE_TEXT) {
        return tessalo::fail(cat("Invalid column type ", column_type_name(type), " at index: ", index,
                                 ", name: ", name ? name : ""));
    }
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
    std::string text(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, index)));
    if (!utf8::is_valid(text)) {
        return tessalo::fail(cat("Invalid UTF-8 text at index: ", index, ", name: ", name ? name : ""));
    }
    return text;
}

std::optional<std::string> string_pointer(const json::Value& value, const char* pointer) {
    try {
        const auto& found = value.at(json::Value::json_pointer(pointer));
        if (found.is_string()) return found.get<std::string>();
    } catch (const json::Value::exception&) {
    }
    return std::nullopt;
}

std::string api_key_of(const json::Value& settings) {
    for (const char* pointer : {"/env/OPENAI_API_KEY", "/auth/OPENAI_API_KEY"}) {
        if (auto key = string_pointer(settings, pointer)) return *key;
    }
    if (auto key = string_at(settings, "apiKey", "api_key")) return *key;
    auto config = settings.find("config");
    if (config != settings.end() && config->is_object()) {
        if (auto key = string_at(*config, "apiKey", "api_key")) return *key;
    }
    return {};
}

bool chat_protocol_of(const json::Value& settings, std::string_view base_url) {
    if (auto format = string_at(settings, "api_format", "apiFormat"); format && is_chat_protocol(*format)) return true;
    auto config = settings.find("config");
    if (config != settings.end() && config->is_string()) {
        auto wire = extract_toml_string_value(config->get_ref<const std::string&>(), "wire_api");
        if (wire && is_chat_protocol(*wire)) return true;
    }
    return ascii_lower(base_url).ends_with("/chat/completions");
}

std::string generated_config(bool chat, std::string_view base_url, std::string_view key) {
    return cat("model_provider = \"Tessalo\"\n", "\n", "[model_providers.Tessalo]\n", "name = \"Tessalo\"\n",
               "wire_api = \"", chat ? "chat" : "responses", "\"\n", "requires_openai_auth = true\n", "base_url = ",
               toml_edit::quote_string(base_url), "\n", "experimental_bearer_token = ", toml_edit::quote_string(key), "\n");
}

std::string auth_contents_of(const json::Value& settings, const std::string& key) {
    auto auth = settings.find("auth");
    if (auth != settings.end() && auth->is_object()) return json::write_pretty(*auth) + "\n";
    if (auth != settings.end() && auth->is_string() && !utf8::is_blank(auth->get_ref<const std::string&>())) {
        return auth->get<std::string>();
    }
    json::Value generated = json::Value::object();
    generated["OPENAI_API_KEY"] = key;
    return json::write_pretty(generated) + "\n";
}

/// A provider name as the settings can hold it: every control character (U+0000 to U+001F
/// and U+007F) becomes a space and the result is trimmed. A NUL in a stored name would make
/// the settings unreadable for the bridge, and a line break would split the name in lists.
std::string clean_provider_name(std::string_view name) {
    std::string out(name);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return std::string(utf8::trim(out));
}

/// The provider of one row, or none for a row to skip.
std::optional<CcsProviderImport> provider_of(std::string id, std::string name, std::string_view settings_text) {
    auto parsed = json::parse_strict(settings_text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const json::Value& settings = *parsed;
    auto base_url = extract_base_url(settings);
    if (!base_url) return std::nullopt;
    CcsProviderImport p;
    p.source_id = std::move(id);
    p.name = clean_provider_name(name);
    p.api_key = api_key_of(settings);
    bool chat = chat_protocol_of(settings, *base_url);
    p.protocol = chat ? "chatCompletions" : "responses";
    auto config = settings.find("config");
    if (config != settings.end() && config->is_string() && !utf8::is_blank(config->get_ref<const std::string&>())) {
        p.config_contents = config->get<std::string>();
    } else {
        p.config_contents = generated_config(chat, *base_url, p.api_key);
    }
    p.auth_contents = auth_contents_of(settings, p.api_key);
    p.base_url = std::move(*base_url);
    return p;
}

std::string slug_of(std::string_view source_id) {
    std::string slug;
    for (char c : source_id) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            slug += c;
        } else if (c >= 'A' && c <= 'Z') {
            slug += static_cast<char>(c - 'A' + 'a');
        } else if (!slug.empty() && slug.back() != '-') {
            slug += '-';  // leading dashes are never added, so only a trailing one is left to cut
        }
    }
    while (slug.ends_with('-')) slug.pop_back();
    if (slug.empty()) return "provider";

    // The id names the profile's model-catalog file: "ccs-", the slug and a "-<n>" that keeps
    // it apart from a taken id must fit. A longer slug keeps its start and ends with a short
    // hash of the whole source id.
    constexpr std::size_t numbering = 1 + std::numeric_limits<int>::digits10 + 1;
    constexpr std::size_t max_slug = relay_config::k_max_catalog_profile_id_bytes - k_id_prefix.size() - numbering;
    constexpr std::size_t hash_chars = 12;
    if (slug.size() > max_slug) {
        slug.resize(max_slug - 1 - hash_chars);
        while (slug.ends_with('-')) slug.pop_back();
        slug = cat(slug, "-", tessalo::sha256_hex(source_id).substr(0, hash_chars));
    }
    return slug;
}

}  // namespace

fs::path default_ccs_db_path() {
    fs::path home;
    if (auto h = paths::user_home()) {
        home = *h;
    } else if (auto profile = platform::env::get("USERPROFILE")) {
        home = *profile;
    } else if (auto env_home = platform::env::get("HOME")) {
        home = *env_home;
    } else {
        home = ".";
    }
    return home / ".cc-switch" / "cc-switch.db";
}

tessalo::Result<std::vector<CcsProviderImport>> list_codex_providers_from_db(const fs::path& db_path) {
    std::error_code ec;
    auto status = fs::status(db_path, ec);
    if (ec || !fs::exists(status)) return std::vector<CcsProviderImport>{};

    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(db_path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    std::unique_ptr<sqlite3, DbClose> db(raw);
    if (rc != SQLITE_OK) {
        std::string cause = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
        return tessalo::fail(tessalo::Error(cause).context(cat("failed to open provider database ", db_path)));
    }
    sqlite3_stmt* raw_stmt = nullptr;
    rc = sqlite3_prepare_v2(db.get(), k_query, -1, &raw_stmt, nullptr);
    std::unique_ptr<sqlite3_stmt, StmtClose> stmt(raw_stmt);
    if (rc != SQLITE_OK) return tessalo::fail(sqlite3_errmsg(db.get()));

    std::vector<CcsProviderImport> providers;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        auto id = text_column(stmt.get(), 0);
        if (!id) return tessalo::fail(id.error());
        auto name = text_column(stmt.get(), 1);
        if (!name) return tessalo::fail(name.error());
        auto settings = text_column(stmt.get(), 2);
        if (!settings) return tessalo::fail(settings.error());
        if (auto p = provider_of(std::move(*id), std::move(*name), *settings)) providers.push_back(std::move(*p));
    }
    if (rc != SQLITE_DONE) return tessalo::fail(sqlite3_errmsg(db.get()));
    return providers;
}

tessalo::Result<std::vector<CcsProviderImport>> list_codex_providers_from_default_db() {
    return list_codex_providers_from_db(default_ccs_db_path());
}

settings::RelayProfile relay_profile_from_ccs(const CcsProviderImport& provider, const std::set<std::string>& taken_ids) {
    std::string base_id = cat(k_id_prefix, slug_of(provider.source_id));
    std::string id = base_id;
    for (int n = 2; taken_ids.contains(id); ++n) id = cat(base_id, "-", n);

    settings::RelayProfile p;
    p.id = std::move(id);
    p.name = cat(cut_suffix_once(utf8::trim(provider.name)), k_name_suffix);
    p.relay_mode = settings::RelayMode::pure_api;
    p.protocol = provider.protocol == "chatCompletions" ? settings::RelayProtocol::chat_completions
                                                        : settings::RelayProtocol::responses;
    p.upstream_base_url = provider.base_url;
    p.base_url = provider.base_url;
    p.api_key = provider.api_key;
    p.config_contents = provider.config_contents;
    p.auth_contents = provider.auth_contents;
    p.official_mix_api_key = false;
    p.use_common_config = true;
    p.context_selection = {};
    p.context_selection_initialized = false;
    p.model_insert_mode = settings::RelayModelInsertMode::patch;
    p.test_model.clear();
    p.model.clear();
    p.context_window.clear();
    p.auto_compact_limit.clear();
    p.model_list.clear();
    p.model_windows.clear();
    p.user_agent.clear();
    return p;
}

std::string ccs_import_key(std::string_view name, std::string_view base_url) {
    std::string_view n = utf8::trim(cut_suffix_once(utf8::trim(name)));
    std::string_view u = trim_slashes(utf8::trim(base_url));
    return cat(ascii_lower(n), "\n", ascii_lower(u));
}

std::string provider_identity_from_ccs(const CcsProviderImport& provider) {
    return ccs_import_key(provider.name, provider.base_url);
}

std::string imported_provider_identity(const settings::RelayProfile& profile) {
    return ccs_import_key(cut_suffix_once(utf8::trim(profile.name)), profile.upstream_base_url);
}

std::size_t append_new_providers(std::vector<settings::RelayProfile>& profiles,
                                 const std::vector<CcsProviderImport>& providers) {
    std::set<std::string> taken_keys;
    std::set<std::string> taken_ids;
    for (const auto& profile : profiles) {
        taken_keys.insert(imported_provider_identity(profile));
        taken_ids.insert(profile.id);
    }
    std::size_t added = 0;
    for (const auto& provider : providers) {
        std::string key = provider_identity_from_ccs(provider);
        if (taken_keys.contains(key)) continue;
        auto profile = relay_profile_from_ccs(provider, taken_ids);
        taken_ids.insert(profile.id);
        taken_keys.insert(std::move(key));
        profiles.push_back(std::move(profile));
        ++added;
    }
    return added;
}

std::optional<std::string> string_at(const json::Value& object, std::string_view key, std::string_view alternative) {
    if (!object.is_object()) return std::nullopt;
    for (std::string_view k : {key, alternative}) {
        auto it = object.find(std::string(k));
        if (it != object.end() && it->is_string()) return it->get<std::string>();
    }
    return std::nullopt;
}

std::optional<std::string> extract_base_url(const json::Value& settings) {
    if (auto top = string_at(settings, "base_url", "baseURL")) return clean_base_url(*top);
    auto config = settings.find("config");
    if (config == settings.end()) return std::nullopt;
    if (config->is_object()) {
        if (auto inner = string_at(*config, "base_url", "baseURL")) return clean_base_url(*inner);
        return std::nullopt;
    }
    if (config->is_string()) {
        if (auto toml = extract_toml_string_value(config->get_ref<const std::string&>(), "base_url")) {
            return clean_base_url(*toml);
        }
    }
    return std::nullopt;
}

std::optional<std::string> extract_toml_string_value(std::string_view text, std::string_view key) {
    // A text that parses is read as TOML: the active provider's value, then the root's, then
    // the first provider's that has one (a comment after a value, a provider table by dotted
    // keys or inline, a multi-line string holding such lines: all as Codex reads them). A
    // text that does not parse (cc-switch stores what its user typed) is scanned by its lines.
    if (auto doc = config_text::parse_toml_document(text)) {
        auto providers = config_text::provider_tables(*doc);
        if (auto id = config_text::active_provider_id(*doc); id && providers)
            if (auto table = providers->table(*id))
                if (auto v = table->get_string(key)) return v;
        if (auto v = doc->root().get_string(key)) return v;
        if (providers)
            for (const auto& id : providers->keys())
                if (auto table = providers->table(id))
                    if (auto v = table->get_string(key)) return v;
        return std::nullopt;
    }
    for (const auto& each : config_text::config_lines(text)) {
        const std::string_view line = utf8::trim(each.content);
        if (!line.starts_with(key)) continue;
        std::string_view rest = utf8::trim_start(line.substr(key.size()));
        if (!rest.starts_with('=')) continue;
        rest = utf8::trim_start(rest.substr(1));
        if (rest.empty()) return std::nullopt;
        char quote = rest.front();
        if (quote != '"' && quote != '\'') continue;
        auto close = rest.find(quote, 1);
        if (close == std::string_view::npos) return std::nullopt;
        return std::string(rest.substr(1, close - 1));
    }
    return std::nullopt;
}

bool is_chat_protocol(std::string_view text) {
    std::string word = ascii_lower(utf8::trim(text));
    return word == "chat_completions" || word == "chat-completions" || word == "openai_chat" || word == "openai-chat" ||
           word == "chat";
}


}  // namespace ccs_import
