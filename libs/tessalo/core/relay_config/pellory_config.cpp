#include "tessalo/core/relay_config/pellory_config.hpp"

#include <algorithm>

#include "tessalo/core/config_text/config_text.hpp"
#include "tessalo/base/atomic_write.hpp"
#include "tessalo/base/cat.hpp"
#include "tessalo/core/native_catalog/native_catalog.hpp"
#include "tessalo/platform/endpoints.hpp"
#include "tessalo/core/relay_config/live_commit.hpp"
#include "tessalo/core/relay_config/live_writer.hpp"
#include "tessalo/core/url/url.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace relay_config {
namespace {

using tessalo::cat;
using tessalo::fail;

/// The config document of a Codex home for the read-only tests (none on any problem).
std::optional<toml_edit::Document> read_config_document(const std::filesystem::path& codex_home) {
    auto read = config_text::read_optional_text(codex_home / "config.toml");
    if (!read) return std::nullopt;
    auto doc = config_text::parse_toml_document(*read);
    if (!doc) return std::nullopt;
    return std::move(*doc);
}

std::optional<std::string> auth_api_key(const std::filesystem::path& codex_home, bool require_apikey_mode) {
    auto text = config_text::read_optional_text(codex_home / "auth.json");
    if (!text) return std::nullopt;
    auto auth = json::parse_strict(*text);
    if (!auth || !auth->is_object()) return std::nullopt;
    auto key = auth->find("OPENAI_API_KEY");
    if (key == auth->end() || !key->is_string()) return std::nullopt;
    if (require_apikey_mode) {
        auto mode = auth->find("auth_mode");
        if (mode == auth->end() || !mode->is_string() || mode->get_ref<const std::string&>() != "apikey")
            return std::nullopt;
    }
    return key->get<std::string>();
}

/// The key as written: trimmed, not empty, without control characters.
tessalo::Result<std::string> checked_key(std::string_view api_key) {
    std::string key(utf8::trim(api_key));
    if (key.empty()) return fail("Pellory Proxy Key 不能为空");
    if (utf8::has_control_char(key)) return fail("Pellory Proxy Key 包含无效字符");
    return key;
}

}  // namespace

tessalo::Result<std::string> normalize_pellory_base_url(std::string_view base_url) {
    std::string text(utf8::trim(base_url));
    while (!text.empty() && text.back() == '/') text.pop_back();
    auto parsed = url::parse(text);
    if (!parsed) return fail(std::move(parsed.error()).context("解析Pellory Base URL 失败"));
    bool shape_ok = (parsed->scheme == "http" || parsed->scheme == "https") && parsed->host && !parsed->host->empty() &&
                    parsed->username.empty() && !parsed->password && !parsed->query && !parsed->fragment;
    if (!shape_ok) return fail("Pellory Base URL 必须是无凭据、查询参数和片段的 HTTP(S) 地址");
    auto endpoints = platform::Endpoints::current();
    const auto& retired = endpoints.retired_base_urls;
    if (std::find(retired.begin(), retired.end(), text) != retired.end()) return endpoints.service_base_url;
    return text;
}

tessalo::Result<PelloryFiles> render_pellory_files(const std::optional<std::string>& config_bytes,
                                                  const std::optional<std::string>& auth_bytes,
                                                  std::string_view base_url, std::string_view api_key,
                                                  const json::Value& catalog, std::string_view requested_model) {
    std::string base = TESSALO_TRY(normalize_pellory_base_url(base_url));
    std::string key = TESSALO_TRY(checked_key(api_key));
    TESSALO_TRY(native_catalog::validate_catalog(catalog));

    if (config_bytes && !utf8::is_valid(*config_bytes))
        return fail(tessalo::Error("invalid utf-8 sequence").context("读取 Codex config.toml 失败"));
    toml_edit::Document doc = TESSALO_TRY(config_text::parse_toml_document(config_bytes.value_or("")));
    auto root = doc.root();

    // The one choice of the model: the first candidate the catalog lists.
    const auto& models = *catalog.find("models");
    auto listed = [&](std::string_view slug) {
        return !slug.empty() && std::any_of(models.begin(), models.end(), [&](const json::Value& m) {
                   return m.find("slug")->get_ref<const std::string&>() == slug;
               });
    };
    std::string selected;
    std::vector<std::string> candidates;
    if (auto current = root.get_string("model")) candidates.push_back(*current);
    candidates.emplace_back(requested_model);
    candidates.emplace_back(PELLORY_PREFERRED_MODEL);
    for (const auto& candidate : candidates) {
        if (listed(candidate)) {
            selected = candidate;
            break;
        }
    }
    if (selected.empty()) selected = models.front().find("slug")->get<std::string>();
    std::string provider = config_text::active_provider_id(doc).value_or("custom");

    root.set("model", toml_edit::Value::string(selected));
    root.set("model_provider", toml_edit::Value::string(provider));
    root.set("model_catalog_json", toml_edit::Value::string(PELLORY_CATALOG_FILE));
    auto table = TESSALO_TRY(config_text::ensure_provider_table(doc, provider));
    table.set("name", toml_edit::Value::string(PELLORY_PROVIDER_NAME));
    table.set("wire_api", toml_edit::Value::string("responses"));
    table.set("requires_openai_auth", toml_edit::Value::boolean(true));
    table.set("base_url", toml_edit::Value::string(base));
    table.set("experimental_bearer_token", toml_edit::Value::string(key));

    json::Value auth = json::Value::object();
    if (auth_bytes) {
        auto parsed = json::parse_strict(*auth_bytes);
        if (!parsed) return fail(std::move(parsed.error()).context("解析 Codex auth.json 失败"));
        if (!parsed->is_object()) return fail("Codex auth.json 必须是 JSON 对象");
        auth = std::move(*parsed);
    }
    auth["OPENAI_API_KEY"] = key;
    auth["auth_mode"] = "apikey";

    config_text::move_model_providers_before_profiles(doc);
    return PelloryFiles{config_text::end_as(doc.render(), config_bytes.value_or("")), json::write_pretty(auth) + "\n",
                        json::write_pretty(catalog), std::move(selected)};
}

tessalo::Result<PelloryConfigApplyResult> apply_pellory_config_with_catalog_to_home(
    const std::filesystem::path& codex_home, std::string_view base_url, std::string_view api_key,
    const std::vector<std::string>& allowed_models, const json::Value& catalog) {
    // The argument checks come before any file is looked at.
    TESSALO_TRY(normalize_pellory_base_url(base_url));
    TESSALO_TRY(checked_key(api_key));
    json::Value filtered = TESSALO_TRY(native_catalog::filter_catalog(catalog, allowed_models));
    // From the first read of the live pair to its commit, under the home's lock.
    auto home_lock = TESSALO_TRY(LiveHomeLock::acquire_unless_held(codex_home, LiveHomeLock::k_try_once));

    if (auto made = tessalo::create_private_dir(codex_home); !made)
        return fail(std::move(made.error()).context(cat("failed to create directory ", codex_home)));

    auto config_path = codex_home / "config.toml";
    auto auth_path = codex_home / "auth.json";
    auto catalog_path = codex_home / PELLORY_CATALOG_FILE;
    std::optional<std::string> config_bytes = TESSALO_TRY(config_text::read_optional_bytes(config_path));
    std::optional<std::string> auth_bytes = TESSALO_TRY(config_text::read_optional_bytes(auth_path));
    PelloryFiles files = TESSALO_TRY(render_pellory_files(config_bytes, auth_bytes, base_url, api_key, filtered));

    std::optional<std::string> old_catalog = TESSALO_TRY(config_text::read_optional_bytes(catalog_path));
    std::optional<std::string> backup = TESSALO_TRY(create_live_backup(codex_home, config_bytes, auth_bytes));

    TESSALO_TRY(tessalo::atomic_write(catalog_path, files.catalog));

    auto written = write_codex_live_atomic_with_backup(codex_home, files.config, files.auth, backup);
    if (!written) {
        (void)restore_optional_file(catalog_path, old_catalog);
        return fail(std::move(written.error()));
    }
    return PelloryConfigApplyResult{utf8::lossy_path(config_path), std::move(files.selected_model), *written,
                                    filtered["models"].size()};
}

std::optional<std::string> pellory_provider_id(toml_edit::Document& doc) {
    auto id = config_text::active_provider_id(doc);
    if (!id) return std::nullopt;
    auto providers = doc.root().table("model_providers");
    if (!providers || !providers->is_table_like(*id)) return std::nullopt;
    if (*id == "pellory") return id;
    auto entry = providers->table(*id);
    auto name = entry ? entry->get_string("name") : std::nullopt;
    if (name && utf8::trim(*name) == PELLORY_PROVIDER_NAME) return id;
    return std::nullopt;
}

bool pellory_configured_from_home(const std::filesystem::path& codex_home) {
    auto doc = read_config_document(codex_home);
    if (!doc) return false;
    auto id = pellory_provider_id(*doc);
    if (!id) return false;
    auto entry = doc->root().table("model_providers")->table(*id);
    auto base = entry ? entry->get_string("base_url") : std::nullopt;
    if (!base || utf8::trim(*base).empty()) return false;
    auto model = doc->root().get_string("model");
    auto catalog_file = doc->root().get_string("model_catalog_json");
    if (!model || !catalog_file) return false;
    if (*catalog_file != PELLORY_CATALOG_FILE) return false;
    auto catalog_text = config_text::read_optional_text(codex_home / PELLORY_CATALOG_FILE);
    if (!catalog_text) return false;
    auto catalog = json::parse_strict(*catalog_text);
    if (!catalog) return false;
    return native_catalog::filter_catalog(*catalog, {*model}).has_value();
}

bool pellory_credentials_configured_from_home(const std::filesystem::path& codex_home) {
    auto key = auth_api_key(codex_home, true);
    if (!key || utf8::trim(*key).empty()) return false;
    auto doc = read_config_document(codex_home);
    if (!doc) return false;
    auto id = pellory_provider_id(*doc);
    if (!id) return false;
    auto entry = doc->root().table("model_providers")->table(*id);
    auto token = entry ? entry->get_string("experimental_bearer_token") : std::nullopt;
    return token && *token == utf8::trim(*key);
}

bool pellory_credentials_match_home(const std::filesystem::path& codex_home, std::string_view api_key) {
    if (!pellory_credentials_configured_from_home(codex_home)) return false;
    auto key = auth_api_key(codex_home, false);
    return key && *key == api_key;
}

}  // namespace relay_config
