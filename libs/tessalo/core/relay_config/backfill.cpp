#include "tessalo/core/relay_config/backfill.hpp"

#include "tessalo/core/config_text/config_text.hpp"
#include "tessalo/core/diagnostic_log/diagnostic_log.hpp"
#include "tessalo/core/json/json.hpp"
#include "tessalo/core/relay_config/live_commit.hpp"
#include "tessalo/core/relay_config/common_config.hpp"
#include "tessalo/core/relay_config/live_form.hpp"
#include "tessalo/core/relay_config/profile_config.hpp"
#include "tessalo/core/relay_config/profile_fields.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace relay_config {
namespace {

namespace fs = std::filesystem;
using settings::RelayMode;

bool blank(std::string_view text) { return utf8::is_blank(text); }

std::string with_newline(std::string text) {
    if (!text.ends_with('\n')) text += '\n';
    return text;
}

// When the back-fill reads a home the pure-API write left, its provider is named "custom":
// it gets back the name the profile gave it.
tessalo::Result<std::string> restore_provider_id(std::string_view old_config, std::string new_config) {
    auto old_doc = TESSALO_TRY(config_text::parse_toml_document(old_config));
    auto old_id = config_text::active_provider_id(old_doc);
    if (old_id && !provider_table_exists(old_doc, *old_id)) old_id.reset();
    if (!old_id || blank(new_config)) return new_config;
    auto doc = TESSALO_TRY(config_text::parse_toml_document(new_config));
    auto new_id = config_text::active_provider_id(doc);
    if (new_id && *new_id == "custom" && *old_id != "custom" && provider_table_exists(doc, "custom")) {
        rename_provider_table(doc, "custom", *old_id);
        rewrite_profile_provider_refs(doc, "custom", *old_id);
        set_provider_id(doc, *old_id);
    }
    return with_newline(doc.render());
}

// A bearer token the back-filled config carries for the live provider moves into the
// profile's key (auth.json form).
tessalo::Result<void> move_bearer_token(settings::RelayProfile& profile, std::string_view old_auth) {
    auto token = TESSALO_TRY(experimental_bearer_token_from_config(profile.config_contents));
    if (!token) return {};
    profile.api_key = *token;
    if (profile.relay_mode == RelayMode::official && profile.official_mix_api_key) {
        profile.auth_contents = TESSALO_TRY(remove_openai_api_key_from_auth_contents(profile.auth_contents));
        return {};
    }
    if (!blank(profile.auth_contents)) {
        if (codex_auth_api_key(profile.auth_contents))
            profile.config_contents = TESSALO_TRY(remove_experimental_bearer_token_from_config(profile.config_contents));
        return {};
    }
    profile.config_contents = TESSALO_TRY(remove_experimental_bearer_token_from_config(profile.config_contents));
    json::Value auth = json::Value::object();
    if (!blank(old_auth)) {
        auto parsed = json::parse_strict(old_auth);
        if (!parsed) return tessalo::fail(std::move(parsed.error()).context("auth.json JSON 解析失败"));
        if (parsed->is_object()) auth = std::move(*parsed);
    }
    auth["OPENAI_API_KEY"] = *token;
    profile.auth_contents = json::write_pretty(auth);
    return {};
}

// Which provider a configuration makes Codex use: the active provider's id (none: Codex's
// own) and whether a table stands under it, read from the file's data in any form.
struct ProviderIdentity {
    std::optional<std::string> id;
    bool has_table = false;
    friend bool operator==(const ProviderIdentity&, const ProviderIdentity&) = default;
};

tessalo::Result<ProviderIdentity> provider_identity(std::string_view config) {
    auto doc = TESSALO_TRY(config_text::parse_toml_document(config));
    ProviderIdentity identity;
    identity.id = config_text::active_provider_id(doc);
    identity.has_table = identity.id && config_text::provider_table(doc, *identity.id).has_value();
    return identity;
}

}  // namespace

std::optional<std::string_view> live_pair_not_own_reason(const fs::path& codex_home, const settings::RelayProfile& profile) {
    auto live = config_text::read_optional_text(codex_home / "config.toml");
    auto now = live ? provider_identity(*live) : tessalo::Result<ProviderIdentity>(std::unexpected(live.error()));
    if (profile.relay_mode == RelayMode::official && !profile.official_mix_api_key && now && !now->id) return std::nullopt;
    const auto written_for = read_live_base_profile(codex_home);
    const auto base = read_live_base(codex_home);
    if (!written_for || *written_for != profile.id || !base) return "not_written_for_profile";
    if (!now) return "config_unreadable";
    auto written = provider_identity(*base);
    if (!written || *written != *now) return "provider_changed";
    return std::nullopt;
}

tessalo::Result<bool> backfill_relay_profile_from_own_pair(const fs::path& codex_home, settings::RelayProfile& profile,
                                                           std::string_view shared) {
    if (const auto reason = live_pair_not_own_reason(codex_home, profile)) {
        json::Value d = json::Value::object();
        d["profileId"] = profile.id;
        d["reason"] = std::string(*reason);
        (void)diagnostic_log::append_diagnostic_log("relay.backfill_skipped", d);
        return false;
    }
    TESSALO_TRY(backfill_relay_profile_from_home_with_common(codex_home, profile, shared));
    return true;
}

bool provider_table_exists(toml_edit::Document& doc, std::string_view id) {
    auto providers = config_text::provider_tables(doc);
    return providers && providers->is_table_like(id);
}

void rename_provider_table(toml_edit::Document& doc, std::string_view from, std::string_view to) {
    if (from == to) return;
    auto providers = config_text::provider_tables(doc);
    if (!providers) return;
    if (!providers->contains(from)) {
        (void)providers->insert(to, toml_edit::Item::from_table(toml_edit::Document()));
        return;
    }
    // Renamed in place, so the table keeps its header's place and its own formatting.
    if (providers->contains(to)) (void)providers->remove(to);
    (void)providers->rename(from, to);
}

void rewrite_profile_provider_refs(toml_edit::Document& doc, std::string_view from, std::string_view to) {
    auto root = doc.root();
    if (!root.is_table("profiles")) return;
    auto profiles = root.table("profiles");
    if (!profiles) return;
    for (const auto& name : profiles->keys()) {
        if (!profiles->is_table(name)) continue;
        auto p = profiles->table(name);
        if (!p) continue;
        if (auto provider = p->get_string("model_provider"); provider && *provider == from)
            p->set("model_provider", toml_edit::Value::string(to));
    }
}

tessalo::Result<void> backfill_relay_profile_from_home_with_common(const fs::path& codex_home,
                                                                   settings::RelayProfile& profile,
                                                                   std::string_view shared) {
    const std::string live = TESSALO_TRY(config_text::read_optional_text(codex_home / "config.toml"));
    const std::string old_config = profile.config_contents;
    const std::string old_auth = profile.auth_contents;

    std::string config = profile.use_common_config ? TESSALO_TRY(strip_common_config_from_config(live, shared))
                                                   : with_newline(live);
    // The profile keeps the live file's form: the clean-ups above join lines with "\n".
    if (!blank(config)) config = keep_byte_order_mark(keep_line_endings(config, live), live);
    profile.config_contents = config;

    if (!blank(old_config)) config = TESSALO_TRY(restore_provider_id(old_config, std::move(config)));
    profile.config_contents = with_newline(std::move(config));

    profile.auth_contents = TESSALO_TRY(config_text::read_optional_text(codex_home / "auth.json"));
    TESSALO_TRY(move_bearer_token(profile, old_auth));

    if (!(profile.relay_mode == RelayMode::official && !profile.official_mix_api_key)) {
        if (codex_auth_api_key(profile.auth_contents)) {
            profile.relay_mode = RelayMode::pure_api;
            profile.official_mix_api_key = false;
        } else if (provider_string_from_config(profile.config_contents) || !blank(profile.api_key)) {
            profile.relay_mode = RelayMode::official;
            profile.official_mix_api_key = true;
        }
    }

    if (auto window = root_positive_int_string(live, "model_context_window")) profile.context_window = *window;
    if (auto limit = root_positive_int_string(live, "model_auto_compact_token_limit")) profile.auto_compact_limit = *limit;
    if (blank(profile.model)) {
        if (auto model = config_text::root_string(live, "model")) profile.model = *model;
    }
    return {};
}

}  // namespace relay_config
