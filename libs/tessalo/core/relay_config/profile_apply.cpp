#include "tessalo/core/relay_config/profile_apply.hpp"

#include <limits>
#include <set>
#include <vector>

#include "tessalo/core/config_text/config_text.hpp"
#include "tessalo/core/config_text/lines.hpp"
#include "tessalo/base/atomic_write.hpp"
#include "tessalo/base/cat.hpp"
#include "tessalo/core/diagnostic_log/diagnostic_log.hpp"
#include "tessalo/core/json/json.hpp"
#include "tessalo/core/protocol_proxy/protocol_proxy.hpp"
#include "tessalo/core/relay_config/common_config.hpp"
#include "tessalo/core/relay_config/context_entries.hpp"
#include "tessalo/core/relay_config/live_commit.hpp"
#include "tessalo/core/relay_config/live_form.hpp"
#include "tessalo/core/relay_config/live_merge.hpp"
#include "tessalo/core/relay_config/live_writer.hpp"
#include "tessalo/core/relay_config/profile_catalog.hpp"
#include "tessalo/core/relay_config/profile_config.hpp"
#include "tessalo/core/relay_config/relay_status.hpp"
#include "tessalo/core/relay_config/relay_texts.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace relay_config {
namespace {

namespace fs = std::filesystem;

tessalo::Result<void> create_home(const fs::path& codex_home) { return tessalo::create_private_dir(codex_home); }

// Every write here reads the live files first: the home's lock is held from that read on
// (taken here, tried once, when the caller does not hold it).
tessalo::Result<std::optional<LiveHomeLock>> lock_home(const fs::path& codex_home) {
    return LiveHomeLock::acquire_unless_held(codex_home, LiveHomeLock::k_try_once);
}

RelayApplyResult read_back(const fs::path& codex_home, std::optional<std::string> backup) {
    auto status = relay_config_status_from_home(codex_home);
    return {status.config_path, std::move(backup), status.configured};
}

// A live entry that clashed with the new text gave way to it: say which, so that a user
// missing one can find why.
void log_merge_clashes(const fs::path& codex_home, const std::vector<std::string>& clashes) {
    if (clashes.empty()) return;
    json::Value d = json::Value::object();
    d["codexHome"] = utf8::lossy_path(codex_home);
    json::Value keys = json::Value::array();
    for (const auto& key : clashes) keys.push_back(key);
    d["keys"] = std::move(keys);
    d["kept"] = "profile";
    (void)diagnostic_log::append_diagnostic_log("relay.live_merge_clash", d);
}

// A merge whose composed text did not read back as decided wrote nothing: say where it
// differed (the key, never a value).
void log_merge_mismatch(const fs::path& codex_home, const std::string& key) {
    if (key.empty()) return;
    json::Value d = json::Value::object();
    d["codexHome"] = utf8::lossy_path(codex_home);
    d["key"] = key;
    (void)diagnostic_log::append_diagnostic_log("relay.live_merge_mismatch", d);
}

// The live writer, with the entries the user or Codex changed since the manager's last
// write, what the live config.toml holds as Codex's own state, its line endings and its
// byte-order mark kept in the new text. `managed` names the context entries the shared
// text owns.
tessalo::Result<std::optional<std::string>> write_live_keeping_form(
    const fs::path& codex_home, std::string_view config, std::optional<std::string_view> auth,
    const std::set<std::string, std::less<>>& managed = {}) {
    // A commit an earlier write left unfinished is settled first: the merge must read the
    // pair and the base that commit meant.
    TESSALO_TRY(recover_live_commit(codex_home));
    auto live = TESSALO_TRY(config_text::read_optional_text(codex_home / "config.toml"));
    // The profile written is told against its own base (the state it and the live file last
    // agreed on); one with none yet, and a write for no profile, against the home's base.
    LiveBases bases{read_live_base(codex_home), read_live_profile_bases(codex_home)};
    MergeNotes notes;
    auto merged = merge_live_entries_for_profile(config, live, bases, LiveBaseProfile::current(codex_home),
                                                 LiveBackfilled::current(codex_home), managed, &notes);
    log_merge_clashes(codex_home, notes.clashes);
    if (!merged) {
        log_merge_mismatch(codex_home, notes.mismatch);
        return std::unexpected(merged.error());
    }
    // The merge keeps Codex's machine state already (it decides on the live tables);
    // what is left of the live file's form is its line endings and byte-order mark.
    std::string text = keep_byte_order_mark(keep_line_endings(*merged, live), live);
    NextBase next;
    if (notes.base) next = {NextBase::Kind::given, bases.home.value_or(std::string()), {}};
    forget_unknown_profile_bases(codex_home, bases.profiles);
    next.profile_bases = profile_bases_text(bases.profiles);
    return write_codex_live_atomic(codex_home, text, auth, next);
}

tessalo::Result<RelayApplyResult> apply_files_keeping_live(const fs::path& codex_home, std::string_view config_text,
                                                           std::optional<std::string_view> auth_text,
                                                           const std::set<std::string, std::less<>>& managed) {
    if (utf8::is_blank(config_text)) return tessalo::fail(std::string(texts::config_blank));
    auto home_lock = TESSALO_TRY(lock_home(codex_home));
    TESSALO_TRY(create_home(codex_home));
    auto backup = TESSALO_TRY(write_live_keeping_form(codex_home, config_text, auth_text, managed));
    return read_back(codex_home, std::move(backup));
}

tessalo::Result<void> set_positive(toml_edit::Document& doc, std::string_view key, std::string_view text,
                                   std::string_view label) {
    auto value = TESSALO_TRY(parse_optional_positive_u64(text, label));
    if (!value) return {};
    if (*value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return tessalo::fail(tessalo::Error("number too large to fit in target type").context(tessalo::cat(label, texts::not_a_positive_integer)));
    doc.root().set(key, toml_edit::Value::integer(static_cast<std::int64_t>(*value)));
    return {};
}

}  // namespace

tessalo::Result<std::string> apply_context_limits_to_config(std::string_view config_text, std::string_view context_window,
                                                            std::string_view auto_compact_limit) {
    // Nothing to set: the text as its rendering would give it, without parsing it again.
    if (utf8::is_blank(context_window) && utf8::is_blank(auto_compact_limit) && config_text::parse_toml_document(config_text))
        return utf8::is_blank(config_text) ? std::string() : config_text::ensure_trailing_newline(config_text);
    auto doc = TESSALO_TRY(config_text::parse_toml_document(config_text));
    TESSALO_TRY(set_positive(doc, "model_context_window", context_window, texts::context_window_label));
    TESSALO_TRY(set_positive(doc, "model_auto_compact_token_limit", auto_compact_limit, texts::auto_compact_limit_label));
    return config_text::normalize_optional_toml(doc);
}

tessalo::Result<RelayApplyResult> apply_relay_files_to_home(const fs::path& codex_home, std::string_view config_text,
                                                            std::optional<std::string_view> auth_text) {
    return apply_files_keeping_live(codex_home, config_text, auth_text, {});
}

tessalo::Result<RelayApplyResult> apply_relay_profile_to_home(const fs::path& codex_home,
                                                              const settings::RelayProfile& profile,
                                                              std::string_view shared) {
    // Every step reads the profile's text, the live file or the step before's result again.
    config_text::TomlReadScope read_once;
    auto home_lock = TESSALO_TRY(lock_home(codex_home));
    std::string shared_part;
    if (profile.use_common_config) shared_part = TESSALO_TRY(filter_common_config_for_profile(shared, profile));
    std::string config = TESSALO_TRY(complete_relay_profile_config(profile));
    config = TESSALO_TRY(merge_common_config_into_config(config, shared_part));
    config = TESSALO_TRY(preserve_unmanaged_live_context_entries(codex_home, config, shared));
    config = TESSALO_TRY(apply_context_limits_to_config(config, profile.context_window, profile.auto_compact_limit));
    config = TESSALO_TRY(apply_model_catalog_to_config(codex_home, profile, config));

    std::string auth;
    if (profile.relay_mode == settings::RelayMode::pure_api) {
        auth = profile.auth_contents;
    } else {
        std::string source = profile.auth_contents;
        if (utf8::is_blank(source)) source = TESSALO_TRY(config_text::read_optional_text(codex_home / "auth.json"));
        auth = TESSALO_TRY(remove_openai_api_key_from_auth_contents(source));
    }
    return apply_files_keeping_live(codex_home, config, auth, managed_context_entries(shared));
}

tessalo::Result<void> check_profile_written(const settings::RelayProfile& profile, const RelayApplyResult& written) {
    if (profile.relay_mode == settings::RelayMode::pure_api && !written.configured)
        return tessalo::fail(std::string(texts::pure_api_incomplete));
    return {};
}

tessalo::Result<RelayApplyResult> clear_relay_config_to_home(const fs::path& codex_home,
                                                             std::optional<std::string_view> auth_text) {
    auto home_lock = TESSALO_TRY(lock_home(codex_home));
    TESSALO_TRY(create_home(codex_home));

    std::optional<std::string> new_auth;
    if (auth_text && !utf8::is_blank(*auth_text)) {
        new_auth = std::string(*auth_text);
    } else {
        auto live_auth = TESSALO_TRY(config_text::read_optional_bytes(codex_home / "auth.json"));
        if (live_auth) {
            auto value = json::parse_strict(*live_auth);
            if (value && value->is_object() && value->contains("OPENAI_API_KEY")) {
                json::swap_remove(*value, "OPENAI_API_KEY");
                new_auth = json::write_pretty(*value);
            }
        }
    }

    // An unreadable config.toml reads as empty here; the live writer then refuses to
    // replace what it cannot read. One that does not parse is refused: what a removal
    // would take out of it cannot be told.
    auto live = config_text::read_optional_text(codex_home / "config.toml");
    std::string text = live ? *live : std::string();
    if (!utf8::is_blank(config_text::skip_byte_order_marks(text))) {
        // Removed as TOML items, in any of their forms; the comment lines above a removed
        // root key stay (they may be the file's own banner), those above a removed provider
        // table go with it, those above the next table stay with that table, and nothing
        // inside a multi-line string is a line of its own.
        auto doc = TESSALO_TRY(config_text::parse_toml_document(text));
        for (auto key : {"OPENAI_API_KEY", "model_provider", "model_catalog_json", "base_url"})
            if (doc.root().contains(key)) (void)doc.root().remove_keeping_comments(key);
        for (auto id : {"custom", "Tessalo", "Tesselin"}) config_text::remove_provider_table(doc, id);
        text = doc.render();
    }

    std::optional<std::string_view> auth_view;
    if (new_auth) auth_view = *new_auth;
    auto backup = TESSALO_TRY(write_codex_live_atomic(codex_home, text, auth_view, {NextBase::Kind::kept, {}}));
    return read_back(codex_home, std::move(backup));
}

std::string upsert_model_provider_config(std::string_view base_url, std::string_view api_key) {
    toml_edit::Document doc;
    const std::string provider = active_or_default_provider_id(doc);
    set_provider_id(doc, provider);
    // A table on an empty document cannot fail.
    if (auto table = config_text::ensure_provider_table(doc, provider)) {
        table->set("name", toml_edit::Value::string(provider));
        table->set("wire_api", toml_edit::Value::string("responses"));
        table->set("requires_openai_auth", toml_edit::Value::boolean(true));
        table->set("base_url", toml_edit::Value::string(base_url));
        table->set("experimental_bearer_token", toml_edit::Value::string(api_key));
    }
    config_text::move_model_providers_before_profiles(doc);
    return config_text::ensure_trailing_newline(doc.render());
}

tessalo::Result<RelayApplyResult> apply_pure_api_config_to_home(const fs::path& codex_home, std::string_view base_url,
                                                                std::string_view api_key, bool use_local_proxy,
                                                                std::uint16_t proxy_port) {
    auto base = utf8::trim(base_url);
    auto key = utf8::trim(api_key);
    if (base.empty()) return tessalo::fail(std::string(texts::relay_base_url_blank));
    if (key.empty()) return tessalo::fail(std::string(texts::relay_key_blank));
    std::string provider_base =
        use_local_proxy ? protocol_proxy::local_responses_proxy_base_url(proxy_port) : std::string(base);
    std::string config = upsert_model_provider_config(provider_base, key);
    json::Value auth = json::Value::object();
    auth["OPENAI_API_KEY"] = std::string(key);
    std::string auth_text = json::write_pretty(auth);
    auto home_lock = TESSALO_TRY(lock_home(codex_home));
    TESSALO_TRY(create_home(codex_home));
    auto backup = TESSALO_TRY(write_live_keeping_form(codex_home, config, auth_text));
    return read_back(codex_home, std::move(backup));
}

}  // namespace relay_config
