#include "manager/commands/relay_commands.hpp"

#include <exception>

#include "manager/commands/settings_commands.hpp"
#include "manager/commands/user_script_inventory.hpp"
#include "tessalo/core/config_text/config_text.hpp"
#include "tessalo/base/cat.hpp"
#include "tessalo/core/diagnostic_log/diagnostic_log.hpp"
#include "tessalo/core/paths/paths.hpp"
#include "manager/protocol/request_records.hpp"
#include "manager/protocol/settings_request.hpp"
#include "tessalo/core/protocol_proxy/protocol_proxy.hpp"
#include "tessalo/core/relay_config/backfill.hpp"
#include "tessalo/core/relay_config/common_config.hpp"
#include "tessalo/core/relay_config/live_commit.hpp"
#include "tessalo/core/relay_config/live_writer.hpp"
#include "tessalo/core/relay_config/profile_apply.hpp"
#include "tessalo/core/relay_config/profile_fields.hpp"
#include "tessalo/core/relay_config/profile_urls.hpp"
#include "tessalo/core/relay_config/relay_texts.hpp"
#include "tessalo/core/relay_switch/config_sections.hpp"
#include "tessalo/core/relay_switch/relay_switch.hpp"
#include "tessalo/core/relay_switch/stored_settings.hpp"
#include "tessalo/core/settings_store/settings_store.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace commands {
namespace {

namespace fs = std::filesystem;
namespace texts = relay_config::texts;
using settings::BackendSettings;
using settings::RelayMode;
using settings::RelayProfile;

bool blank(std::string_view text) { return utf8::is_blank(text); }

std::string prefixed(std::string_view prefix, const tessalo::Error& error) {
    return std::string(prefix).append(error.message());
}

BackendSettings load_or_defaults() {
    auto loaded = settings_store::SettingsStore::default_store().load();
    return loaded ? std::move(*loaded) : BackendSettings::defaults();
}

json::Value opt_text(const std::optional<std::string>& text) { return text ? json::Value(*text) : json::Value(nullptr); }

void log(std::string_view event, const json::Value& detail) {
    // Best effort: an event that cannot be written changes no answer.
    (void)diagnostic_log::append_diagnostic_log(event, detail);
}

std::string_view protocol_name(const RelayProfile& p) {
    return p.protocol == settings::RelayProtocol::chat_completions ? "chatCompletions" : "responses";
}

// A profile with its own files is written with the switch rules; any other is legacy.
bool is_complete(const RelayProfile& p) {
    if (blank(p.config_contents)) return false;
    return !blank(p.auth_contents) || (p.relay_mode == RelayMode::official && p.official_mix_api_key);
}

CommandResult relay_answer(bool success, std::string message, const fs::path& codex_home,
                           std::optional<std::string> backup) {
    auto payload = answers::to_json(relay_payload(relay_config::relay_status_from_home(codex_home), std::move(backup)));
    return success ? ok(std::move(message), std::move(payload)) : failed(std::move(message), std::move(payload));
}

std::string common_text(const BackendSettings& s) {
    return relay_switch::relay_join_config_sections({s.relay_common_config_contents, s.relay_context_config_contents});
}

answers::RelayFilesPayload empty_files_payload(const fs::path& codex_home) {
    return {utf8::lossy_path(codex_home / "config.toml"), utf8::lossy_path(codex_home / "auth.json"), {}, {}};
}

// A profile whose addresses Codex cannot use is refused before anything is written: the
// answer names the profile and the field, after the command's own failure prefix.
std::optional<CommandResult> refuse_unusable_urls(std::string_view event, std::string_view prefix,
                                                  const RelayProfile& profile, const fs::path& home) {
    auto checked = relay_config::check_relay_profile_urls(profile);
    if (checked) return std::nullopt;
    log_relay_apply_result(event, profile, relay_config::relay_status_from_home(home), std::nullopt,
                           checked.error().message());
    return relay_answer(false, prefixed(prefix, checked.error()), home, std::nullopt);
}

// The Codex home's lock for a write that is not a switch, held until the answer is built.
tessalo::Result<relay_config::LiveHomeLock> lock_and_settle(const fs::path& home) {
    return relay_switch::lock_and_settle(settings_store::SettingsStore::default_store(), home);
}

}  // namespace

// Before a command only reads the pair: a switch or write an earlier process left half done
// is settled, so the reader never shows (nor hands the user to edit and save back) a pair
// that is half one profile's and half another's. Only where a commit left its journal (a
// read creates nothing), and best effort: where the lock is held by another writer or the
// settle fails, the files are read as they are.
void settle_before_reading(const fs::path& home) {
    std::error_code ec;
    if (!fs::is_directory(home, ec) || !fs::exists(relay_config::live_journal_path(home), ec)) return;
    (void)relay_switch::lock_and_settle(settings_store::SettingsStore::default_store(), home);
}

tessalo::FaultLock& relay_switch_mutex() {
    static constinit tessalo::FaultLock lock{texts::broken_switch_lock};
    return lock;
}

void log_relay_apply_request(std::string_view event, std::string_view active_relay_id, const RelayProfile& profile) {
    json::Value d = json::Value::object();
    d["activeRelayId"] = std::string(active_relay_id);
    d["relayId"] = profile.id;
    d["relayName"] = profile.name;
    d["relayMode"] = std::string(settings::to_string(profile.relay_mode));
    d["protocol"] = std::string(protocol_name(profile));
    d["baseUrl"] = profile.base_url;
    d["hasConfigContents"] = !blank(profile.config_contents);
    d["hasAuthContents"] = !blank(profile.auth_contents);
    d["configContainsProxy"] = profile.config_contents.find(k_relay_proxy_marker) != std::string::npos;
    log(event, d);
}

void log_relay_apply_result(std::string_view event, const RelayProfile& profile, const relay_config::RelayStatus& status,
                            const std::optional<std::string>& backup_path, const std::optional<std::string>& error) {
    json::Value d = json::Value::object();
    d["relayId"] = profile.id;
    d["relayName"] = profile.name;
    d["relayMode"] = std::string(settings::to_string(profile.relay_mode));
    d["protocol"] = std::string(protocol_name(profile));
    d["configured"] = status.configured;
    d["requiresOpenaiAuth"] = status.requires_openai_auth;
    d["hasBearerToken"] = status.has_bearer_token;
    d["backupPath"] = opt_text(backup_path);
    d["error"] = opt_text(error);
    log(event, d);
}

answers::RelayPayload relay_payload(const relay_config::RelayStatus& s, std::optional<std::string> backup_path) {
    return {s.authenticated,       s.auth_source,         s.account_label,       s.config_path,
            s.configured,          s.requires_openai_auth, s.has_bearer_token,    std::move(backup_path)};
}

json::Value relay_switch_payload(const BackendSettings& settings, const relay_config::RelayStatus& status,
                                 std::optional<std::string> backup_path) {
    answers::RelaySwitchPayload p;
    p.settings = settings.to_json();
    p.relay = relay_payload(status, std::move(backup_path));
    p.settings_path = utf8::lossy_path(paths::default_settings_path());
    p.user_scripts = user_script_inventory();
    return answers::to_json(p);
}

tessalo::Result<answers::RelayFilesPayload> relay_files_payload_from_home(const fs::path& codex_home) {
    auto p = empty_files_payload(codex_home);
    p.config_contents = TESSALO_TRY(relay_switch::read_optional_text_file(codex_home / "config.toml"));
    p.auth_contents = TESSALO_TRY(relay_switch::read_optional_text_file(codex_home / "auth.json"));
    return p;
}

CommandResult relay_status() {
    settle_before_reading(config_text::default_codex_home_dir());
    auto status = relay_config::default_relay_status();
    std::string message(status.authenticated ? texts::login_found : texts::login_missing);
    return ok(std::move(message), answers::to_json(relay_payload(status, std::nullopt)));
}

CommandResult apply_relay_injection() {
    const fs::path home = config_text::default_codex_home_dir();
    // Settled and held before the settings are read: a settled switch may put them back.
    auto home_lock = lock_and_settle(home);
    if (!home_lock) return relay_answer(false, prefixed(texts::relay_write_failed, home_lock.error()), home, std::nullopt);
    const BackendSettings s = load_or_defaults();
    if (!s.relay_profiles_enabled) return relay_answer(false, std::string(texts::master_switch_off), home, std::nullopt);
    const RelayProfile profile = s.active_relay_profile();
    log_relay_apply_request("manager.apply_relay_injection", s.active_relay_id, profile);
    // What is written is the active profile's own pair (the switch away back-fills it).
    relay_config::LiveBaseProfile written_for(home, profile.id);
    relay_config::LiveKnownProfiles known(home, relay_switch::relay_profile_ids(s));

    if (s.active_aggregate_relay_profile()) {
        // The aggregate's members and strategy stay with the local proxy: Codex only learns
        // its address and the pool's placeholder key.
        constexpr auto port = protocol_proxy::k_local_proxy_port;
        auto written = relay_config::apply_pure_api_config_to_home(
            home, protocol_proxy::local_responses_proxy_base_url(port), relay_config::k_aggregate_api_key, false, port);
        if (!written) return relay_answer(false, prefixed(texts::aggregate_write_failed, written.error()), home, std::nullopt);
        return relay_answer(true, std::string(texts::aggregate_written), home, written->backup_path);
    }
    if (auto refused = refuse_unusable_urls("manager.apply_relay_injection.failed",
                                            is_complete(profile) ? texts::complete_switch_failed : texts::relay_write_failed,
                                            profile, home))
        return std::move(*refused);

    if (is_complete(profile)) {
        // The pair as it was, for the put-back after a failed check (the home lock is held,
        // so these are the reads the write itself starts from).
        auto before_config = config_text::read_optional_bytes(home / "config.toml");
        auto before_auth = config_text::read_optional_bytes(home / "auth.json");
        const auto before_base = relay_config::read_live_base(home);
        const auto before_base_profile = relay_config::read_live_base_profile(home);
        const auto before_profile_bases = relay_config::profile_bases_text(relay_config::read_live_profile_bases(home));
        auto written = relay_config::apply_relay_profile_to_home(home, profile, common_text(s));
        auto status = relay_config::relay_status_from_home(home);
        if (!written) {
            log_relay_apply_result("manager.apply_relay_injection.failed", profile, status, std::nullopt,
                                   written.error().message());
            return relay_answer(false, prefixed(texts::complete_switch_failed, written.error()), home, std::nullopt);
        }
        // The same check a switch runs on what it wrote. A failed one puts the old pair back,
        // as a switch does: a failed answer leaves the files and the bases as they were.
        if (auto checked = relay_config::check_profile_written(profile, *written); !checked) {
            if (before_config && before_auth)
                (void)relay_config::restore_live_pair(home, *before_config, *before_auth, before_base,
                                                      before_base_profile, before_profile_bases);
            status = relay_config::relay_status_from_home(home);
            log_relay_apply_result("manager.apply_relay_injection.failed", profile, status, written->backup_path,
                                   checked.error().message());
            return relay_answer(false, prefixed(texts::complete_switch_failed, checked.error()), home, written->backup_path);
        }
        log_relay_apply_result("manager.apply_relay_injection.ok", profile, status, written->backup_path, std::nullopt);
        return relay_answer(true, std::string(texts::switch_rules_applied), home, written->backup_path);
    }

    if (!relay_config::chatgpt_auth_status_from_home(home).authenticated) {
        auto status = relay_config::relay_status_from_home(home);
        log_relay_apply_result("manager.apply_relay_injection.failed", profile, status, std::nullopt,
                               std::string(texts::login_missing_event));
        return relay_answer(false, std::string(texts::login_missing_stopped), home, std::nullopt);
    }
    auto written = relay_config::apply_pure_api_config_to_home(
        home, profile.base_url, profile.api_key, profile.protocol == settings::RelayProtocol::chat_completions,
        protocol_proxy::k_local_proxy_port);
    auto status = relay_config::relay_status_from_home(home);
    if (!written) {
        log_relay_apply_result("manager.apply_relay_injection.failed", profile, status, std::nullopt,
                               written.error().message());
        return relay_answer(false, prefixed(texts::relay_write_failed, written.error()), home, std::nullopt);
    }
    log_relay_apply_result("manager.apply_relay_injection.ok", profile, status, written->backup_path, std::nullopt);
    return relay_answer(true, std::string(texts::relay_written), home, written->backup_path);
}

CommandResult apply_pure_api_injection() {
    const fs::path home = config_text::default_codex_home_dir();
    // Settled and held before the settings are read: a settled switch may put them back.
    auto home_lock = lock_and_settle(home);
    if (!home_lock) return relay_answer(false, prefixed(texts::pure_api_write_failed, home_lock.error()), home, std::nullopt);
    const BackendSettings s = load_or_defaults();
    if (!s.relay_profiles_enabled) return relay_answer(false, std::string(texts::master_switch_off), home, std::nullopt);
    const RelayProfile profile = s.active_relay_profile();
    log_relay_apply_request("manager.apply_pure_api_injection", s.active_relay_id, profile);
    relay_config::LiveBaseProfile written_for(home, profile.id);
    relay_config::LiveKnownProfiles known(home, relay_switch::relay_profile_ids(s));

    const bool complete = is_complete(profile);
    if (auto refused = refuse_unusable_urls("manager.apply_pure_api_injection.failed",
                                            complete ? texts::pure_api_switch_failed : texts::pure_api_write_failed,
                                            profile, home))
        return std::move(*refused);
    auto written = complete ? relay_config::apply_relay_profile_to_home(home, profile, common_text(s))
                            : relay_config::apply_pure_api_config_to_home(
                                  home, profile.base_url, profile.api_key,
                                  profile.protocol == settings::RelayProtocol::chat_completions,
                                  protocol_proxy::k_local_proxy_port);
    auto status = relay_config::relay_status_from_home(home);
    if (!written) {
        log_relay_apply_result("manager.apply_pure_api_injection.failed", profile, status, std::nullopt,
                               written.error().message());
        return relay_answer(false, prefixed(complete ? texts::pure_api_switch_failed : texts::pure_api_write_failed, written.error()),
                            home, std::nullopt);
    }
    log_relay_apply_result("manager.apply_pure_api_injection.ok", profile, status, written->backup_path, std::nullopt);
    if (!status.configured) return relay_answer(false, std::string(texts::pure_api_incomplete), home, written->backup_path);
    return relay_answer(true,
                        std::string(complete ? texts::switch_rules_applied : texts::pure_api_written),
                        home, written->backup_path);
}

CommandResult clear_relay_injection() {
    const fs::path home = config_text::default_codex_home_dir();
    // Settled and held before the settings are read: a settled switch may put them back.
    auto home_lock = lock_and_settle(home);
    if (!home_lock) return relay_answer(false, prefixed(texts::clear_failed, home_lock.error()), home, std::nullopt);
    const BackendSettings s = load_or_defaults();
    const RelayProfile profile = s.active_relay_profile();
    log("manager.clear_relay_injection.start", json::Value::object());
    std::optional<std::string_view> auth;
    if (profile.relay_mode == RelayMode::official && !profile.official_mix_api_key && !blank(profile.auth_contents))
        auth = profile.auth_contents;
    // A clear writes the official profile's own pair; for any other it writes no profile's.
    std::optional<std::string> written_for_id;
    if (profile.relay_mode == RelayMode::official && !profile.official_mix_api_key) written_for_id = profile.id;
    relay_config::LiveBaseProfile written_for(home, written_for_id);
    auto written = relay_config::clear_relay_config_to_home(home, auth);
    auto status = relay_config::relay_status_from_home(home);
    json::Value d = json::Value::object();
    d["configured"] = status.configured;
    if (!written) {
        d["error"] = written.error().message();
        log("manager.clear_relay_injection.failed", d);
        return relay_answer(false, prefixed(texts::clear_failed, written.error()), home, std::nullopt);
    }
    d["backupPath"] = opt_text(written->backup_path);
    log("manager.clear_relay_injection.ok", d);
    return relay_answer(true, std::string(texts::cleared), home, written->backup_path);
}

CommandResult switch_relay_profile(BackendSettings settings, const std::string& previous_active_relay_id) {
    auto held = relay_switch_mutex().lock();
    if (!held) {
        auto status = relay_config::default_relay_status();
        return failed(held.error().message(), relay_switch_payload(load_or_defaults(), status, std::nullopt));
    }

    const fs::path home = config_text::default_codex_home_dir();
    const auto store = settings_store::SettingsStore::default_store();
    BackendSettings cleaned = relay_switch::normalize_settings_before_save(std::move(settings));
    json::Value start = json::Value::object();
    start["previousActiveRelayId"] = previous_active_relay_id;
    start["targetRelayId"] = cleaned.active_relay_id;
    log("manager.switch_relay_profile.start", start);

    // Tried once on the main thread; the switch settles and runs under it.
    auto home_lock = relay_config::LiveHomeLock::acquire(home, relay_config::LiveHomeLock::k_try_once);
    if (!home_lock) {
        auto status = relay_config::relay_status_from_home(home);
        return failed(prefixed(texts::switch_failed, home_lock.error()), relay_switch_payload(load_or_defaults(), status, std::nullopt));
    }
    auto switched = relay_switch::switch_relay_profile_in_home(store, home, std::move(cleaned), previous_active_relay_id);
    auto status = relay_config::relay_status_from_home(home);
    if (!switched) {
        // The answer shows what the settings file holds now, not what the request held.
        BackendSettings now = load_or_defaults();
        json::Value d = json::Value::object();
        d["previousActiveRelayId"] = previous_active_relay_id;
        d["activeRelayId"] = now.active_relay_id;
        d["error"] = switched.error().message();
        log("manager.switch_relay_profile.failed", d);
        return failed(prefixed(texts::switch_failed, switched.error()), relay_switch_payload(now, status, std::nullopt));
    }
    json::Value d = json::Value::object();
    d["targetRelayId"] = switched->settings.active_relay_id;
    d["configured"] = status.configured;
    d["backupPath"] = opt_text(switched->backup_path);
    log("manager.switch_relay_profile.ok", d);
    return ok(std::string(texts::switched), relay_switch_payload(switched->settings, status, switched->backup_path));
}

CommandResult backfill_relay_profile_from_live(BackendSettings settings, const std::string& profile_id) {
    const fs::path home = config_text::default_codex_home_dir();
    // Never a back-fill from a pair an interrupted commit left mixed.
    auto home_lock = lock_and_settle(home);
    if (!home_lock) {
        answers::SettingsBackfillPayload payload{settings.to_json()};
        return failed(prefixed(tessalo::cat(texts::backfill_failed, "："), home_lock.error()), answers::to_json(payload));
    }
    BackendSettings copy = settings;
    json::Value start = json::Value::object();
    start["profileId"] = profile_id;
    start["activeRelayId"] = settings.active_relay_id;
    log("manager.backfill_relay_profile_from_live.start", start);

    json::Value id = json::Value::object();
    id["profileId"] = profile_id;
    RelayProfile* profile = nullptr;
    for (auto& p : copy.relay_profiles)
        if (p.id == profile_id) {
            profile = &p;
            break;
        }
    if (profile == nullptr) {
        log("manager.backfill_relay_profile_from_live.missing_profile", id);
        answers::SettingsBackfillPayload payload{settings.to_json()};
        return failed(std::string(texts::previous_profile_missing), answers::to_json(payload));
    }
    // The user asked for this copy by name, and it is answered, not stored: it is made from
    // whatever pair is live (the switch's own back-fill takes only the profile's own pair).
    // A pair that is not the profile's own is noted for the log.
    if (const auto reason = relay_config::live_pair_not_own_reason(home, *profile)) {
        json::Value d = id;
        d["reason"] = std::string(*reason);
        log("manager.backfill_relay_profile_from_live.not_own_pair", d);
    }
    auto filled =
        relay_config::backfill_relay_profile_from_home_with_common(home, *profile, copy.relay_context_config_contents);
    answers::SettingsBackfillPayload payload{copy.to_json()};
    if (!filled) {
        json::Value d = id;
        d["error"] = filled.error().message();
        log("manager.backfill_relay_profile_from_live.failed", d);
        return failed(prefixed(tessalo::cat(texts::backfill_failed, "："), filled.error()), answers::to_json(payload));
    }
    log("manager.backfill_relay_profile_from_live.ok", id);
    return ok(std::string(texts::backfilled), answers::to_json(payload));
}

CommandResult read_relay_files() {
    const fs::path home = config_text::default_codex_home_dir();
    settle_before_reading(home);
    auto payload = relay_files_payload_from_home(home);
    if (!payload) return failed(prefixed(texts::files_read_failed, payload.error()), answers::to_json(empty_files_payload(home)));
    return ok(std::string(texts::files_read), answers::to_json(*payload));
}

CommandResult save_relay_file(const std::string& kind, const std::string& contents) {
    const fs::path home = config_text::default_codex_home_dir();
    std::optional<relay_config::LiveHomeLock> home_lock;
    auto saved = [&]() -> tessalo::Result<void> {
        if (kind != "config" && kind != "auth") return tessalo::fail(tessalo::cat(texts::file_kind_unknown, kind));
        // A switch interrupted between its two renames is settled first, so the save is
        // never undone by the next command's roll-back; the save itself is one commit of
        // the pair (the other file as it is), its text written byte for byte.
        home_lock.emplace(TESSALO_TRY(lock_and_settle(home)));
        relay_config::LivePairWrite write;
        (kind == "config" ? write.config : write.auth) = contents;
        TESSALO_TRY(relay_config::commit_live_pair(home, write));
        return {};
    }();
    auto payload = relay_files_payload_from_home(home);
    auto payload_json = answers::to_json(payload ? *payload : empty_files_payload(home));
    if (!saved) return failed(prefixed(texts::file_save_failed, saved.error()), std::move(payload_json));
    if (!payload) return failed(prefixed(texts::file_save_failed, payload.error()), std::move(payload_json));
    return ok(std::string(texts::file_saved), std::move(payload_json));
}

CommandResult extract_relay_common_config(const std::string& config_contents) {
    auto common = relay_config::extract_common_config_from_config(config_contents);
    tessalo::Result<std::string> profile = common ? relay_config::strip_common_config_from_config(config_contents, *common)
                                                  : tessalo::Result<std::string>(std::unexpected(common.error()));
    if (!common || !profile) {
        const auto& error = common ? profile.error() : common.error();
        return failed(std::string("提取通用配置失败：").append(error.message()),
                      answers::to_json(answers::ExtractRelayCommonConfigPayload{"", config_contents}));
    }
    return ok("通用配置已按兼容切换规则提取。",
              answers::to_json(answers::ExtractRelayCommonConfigPayload{*common, *profile}));
}

}  // namespace commands

namespace handlers {

std::expected<settings::BackendSettings, std::string> request_settings(bridge::Call& call, const json::Value& raw) {
    auto s = commands::decode_settings_request(raw);
    if (!s) return std::unexpected(call.invalid("request", s.error()));
    return std::move(*s);
}

bridge::Answer relay_status(bridge::Call&) { return bridge::answer(commands::relay_status()); }

bridge::Answer apply_relay_injection(bridge::Call&) { return bridge::answer(commands::apply_relay_injection()); }

bridge::Answer apply_pure_api_injection(bridge::Call&) { return bridge::answer(commands::apply_pure_api_injection()); }

bridge::Answer clear_relay_injection(bridge::Call&) { return bridge::answer(commands::clear_relay_injection()); }

bridge::Answer switch_relay_profile(bridge::Call& call) {
    auto request =
        call.arg<commands::RelayProfileSwitchRequest>("request", commands::decode_relay_profile_switch_request);
    if (!request) return bridge::reject(request.error());
    auto s = request_settings(call, request->settings);
    if (!s) return bridge::reject(s.error());
    // The switch stores the settings it is given, as a save does.
    if (auto refused = commands::refuse_dropped_user_content(request->settings, *s))
        return bridge::reject(call.invalid("request", *refused));
    return bridge::answer(commands::switch_relay_profile(std::move(*s), request->previous_active_relay_id));
}

bridge::Answer read_relay_files(bridge::Call&) { return bridge::answer(commands::read_relay_files()); }

bridge::Answer save_relay_file(bridge::Call& call) {
    auto request = call.arg<commands::SaveRelayFileRequest>("request", commands::decode_save_relay_file_request);
    if (!request) return bridge::reject(request.error());
    return bridge::answer(commands::save_relay_file(request->kind, request->contents));
}

bridge::Answer extract_relay_common_config(bridge::Call& call) {
    auto request = call.arg<commands::ExtractRelayCommonConfigRequest>(
        "request", commands::decode_extract_relay_common_config_request);
    if (!request) return bridge::reject(request.error());
    return bridge::answer(commands::extract_relay_common_config(request->config_contents));
}

bridge::Answer backfill_relay_profile_from_live(bridge::Call& call) {
    auto request =
        call.arg<commands::BackfillRelayProfileRequest>("request", commands::decode_backfill_relay_profile_request);
    if (!request) return bridge::reject(request.error());
    auto s = request_settings(call, request->settings);
    if (!s) return bridge::reject(s.error());
    return bridge::answer(commands::backfill_relay_profile_from_live(std::move(*s), request->profile_id));
}

}  // namespace handlers
