#include "tessalo/core/relay_switch/relay_switch.hpp"

#include <unistd.h>

#include <exception>
#include <mutex>

#include "tessalo/core/relay_switch/config_sections.hpp"
#include "tessalo/core/config_text/config_text.hpp"
#include "tessalo/base/atomic_write.hpp"
#include "tessalo/base/base64.hpp"
#include "tessalo/base/cat.hpp"
#include "tessalo/base/sha256.hpp"
#include "tessalo/core/diagnostic_log/diagnostic_log.hpp"
#include "tessalo/core/json/json.hpp"
#include "tessalo/core/relay_config/backfill.hpp"
#include "tessalo/core/relay_config/live_commit.hpp"
#include "tessalo/core/relay_config/live_writer.hpp"
#include "tessalo/core/relay_config/profile_apply.hpp"
#include "tessalo/core/relay_config/profile_catalog.hpp"
#include "tessalo/core/relay_config/profile_urls.hpp"
#include "tessalo/core/relay_config/relay_status.hpp"
#include "tessalo/core/relay_config/relay_texts.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace relay_switch {
namespace {

namespace fs = std::filesystem;
namespace texts = relay_config::texts;
using settings::RelayMode;
using settings::RelayProfile;

std::mutex& hook_mutex() {
    static std::mutex m;
    return m;
}
std::function<void()>& hook() {
    static std::function<void()> h;
    return h;
}

void run_hook() {
    std::function<void()> h;
    {
        std::lock_guard lock(hook_mutex());
        h = hook();
    }
    if (h) h();
}

bool blank(std::string_view text) { return utf8::is_blank(text); }

// The switch's own journal, beside the live writer's: written before the settings are
// saved, removed when the switch has ended (either way). It keeps the settings bytes to put
// back, the digests of the live pair as the switch found it, and whether the switch's
// commit has renamed the new pair into place ("homeWritten", noted while that commit's own
// journal still stands; journals of earlier versions lack it). A failed switch that puts
// the old pair back notes first that the home is no longer its own ("homeWritten" false)
// together with that pair ("restorePair": the files, the base and its profile), so that a
// kill anywhere in the put-back is finished by the next start: the old pair, then the old
// settings.
fs::path switch_journal_path(const fs::path& codex_home) {
    return relay_config::live_state_file(codex_home, ".switch.json");
}

std::string digest_of(const std::optional<std::string>& bytes) {
    return bytes ? tessalo::sha256_hex(*bytes) : std::string("absent");
}

tessalo::Result<std::string> live_pair_digest(const fs::path& codex_home) {
    auto config = TESSALO_TRY(config_text::read_optional_bytes(codex_home / "config.toml"));
    auto auth = TESSALO_TRY(config_text::read_optional_bytes(codex_home / "auth.json"));
    return tessalo::cat(digest_of(config), " ", digest_of(auth));
}

// The live pair a failed switch puts back, as it was before the switch wrote the home.
struct RestorePair {
    std::optional<std::string> config;
    std::optional<std::string> auth;
    std::optional<std::string> base;
    std::optional<std::string> base_profile;
    std::optional<std::string> profile_bases;  ///< their stored form; none in journals of earlier versions
};

json::Value encoded(const std::optional<std::string>& bytes) {
    return bytes ? json::Value(tessalo::base64::encode(*bytes)) : json::Value(nullptr);
}

tessalo::Result<std::optional<std::string>> decoded(const json::Value& v, std::string_view key) {
    auto it = v.find(key);
    if (it == v.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return tessalo::fail(tessalo::cat(key, " is not a text"));
    auto bytes = tessalo::base64::decode(it->get<std::string>());
    if (!bytes) return std::unexpected(bytes.error());
    return std::optional<std::string>(std::move(*bytes));
}

tessalo::Result<void> write_switch_journal(const fs::path& codex_home, const fs::path& settings_path,
                                           const std::optional<std::string>& old_settings, std::string_view pair,
                                           bool home_written, const RestorePair* restore = nullptr) {
    json::Value v = json::Value::object();
    v["settingsPath"] = utf8::lossy_path(settings_path);
    v["oldSettings"] = encoded(old_settings);
    v["livePair"] = std::string(pair);
    v["homeWritten"] = home_written;
    if (restore) {
        json::Value r = json::Value::object();
        r["config"] = encoded(restore->config);
        r["auth"] = encoded(restore->auth);
        r["base"] = encoded(restore->base);
        r["baseProfile"] = restore->base_profile ? json::Value(*restore->base_profile) : json::Value(nullptr);
        r["profileBases"] = encoded(restore->profile_bases);
        v["restorePair"] = std::move(r);
    }
    return tessalo::atomic_write_private(switch_journal_path(codex_home), json::write_compact(v));
}

tessalo::Result<std::optional<RestorePair>> read_restore_pair(const json::Value& journal) {
    auto it = journal.find("restorePair");
    if (it == journal.end() || !it->is_object()) return std::optional<RestorePair>();
    RestorePair r;
    r.config = TESSALO_TRY(decoded(*it, "config"));
    r.auth = TESSALO_TRY(decoded(*it, "auth"));
    r.base = TESSALO_TRY(decoded(*it, "base"));
    if (auto p = it->find("baseProfile"); p != it->end() && p->is_string()) r.base_profile = p->get<std::string>();
    r.profile_bases = TESSALO_TRY(decoded(*it, "profileBases"));
    return std::optional<RestorePair>(std::move(r));
}

// The old pair back: through the commit, unless the live files already hold it (a put-back
// killed after its commit, or settled again).
tessalo::Result<void> put_back_pair(const fs::path& codex_home, const RestorePair& r) {
    auto config = TESSALO_TRY(config_text::read_optional_bytes(codex_home / "config.toml"));
    auto auth = TESSALO_TRY(config_text::read_optional_bytes(codex_home / "auth.json"));
    if (config == r.config && auth == r.auth) {
        // The base and its profile as they were; without a base there was none, and the
        // switch's goes with its record, so that the old pair is never taken for the new
        // profile's nor its entries for ones the user removed.
        relay_config::set_live_base_state(codex_home, r.base, r.base_profile, r.profile_bases);
        return {};
    }
    return relay_config::restore_live_pair(codex_home, r.config, r.auth, r.base, r.base_profile, r.profile_bases);
}

void remove_switch_journal(const fs::path& codex_home) { (void)::unlink(switch_journal_path(codex_home).c_str()); }

tessalo::Result<bool> settle_unlocked(const settings_store::SettingsStore& store, const fs::path& codex_home) {
    const auto live = TESSALO_TRY(relay_config::recover_live_commit(codex_home));
    const fs::path path = switch_journal_path(codex_home);
    auto text = TESSALO_TRY(config_text::read_optional_bytes(path));
    if (!text) return live != relay_config::LiveRecovery::none;
    auto value = json::parse_strict(*text);
    if (value && value->is_object()) {
        const json::Value& v = *value;
        auto pair = v.find("livePair");
        auto old = v.find("oldSettings");
        auto written = v.find("homeWritten");
        // Whether the live pair is the switch's: as the settled commit left it (Codex may
        // have written either file since, so the files' digests do not tell), else as the
        // switch noted it. A journal of an earlier version has only the digests.
        bool home_written = true;
        const auto restore = read_restore_pair(v);
        if (!restore) return tessalo::fail(std::move(restore.error()).context(std::string(texts::settings_read_failed)));
        if (*restore) {
            // A failed switch was putting the old pair back: that is finished first (whatever
            // its own commit's recovery above left), then the settings follow it.
            home_written = false;
            TESSALO_TRY(put_back_pair(codex_home, **restore));
        } else if (live != relay_config::LiveRecovery::none) {
            home_written = live == relay_config::LiveRecovery::finished;
        } else if (written != v.end() && written->is_boolean()) {
            home_written = written->get<bool>();
        } else if (pair != v.end() && pair->is_string()) {
            home_written = TESSALO_TRY(live_pair_digest(codex_home)) != pair->get<std::string>();
        }
        if (old != v.end() && !home_written) {
            // The home was never written (or was rolled back): the settings go back too.
            std::optional<std::string> bytes;
            if (old->is_string()) {
                auto decoded = tessalo::base64::decode(old->get<std::string>());
                if (!decoded) return tessalo::fail(std::move(decoded.error()).context(std::string(texts::settings_read_failed)));
                bytes = std::move(*decoded);
            }
            TESSALO_TRY(relay_config::restore_optional_file(store.path(), bytes));
        }
    }
    remove_switch_journal(codex_home);
    return true;
}

// What writing the new profile into the home may change, as it was right before it.
struct HomeSnapshot {
    fs::path catalog_path;
    std::optional<std::string> catalog;
    std::optional<std::string> config;
    std::optional<std::string> auth;
    std::optional<std::string> base;
    std::optional<std::string> base_profile;
    std::string profile_bases;
};

tessalo::Result<HomeSnapshot> snapshot_home(const fs::path& codex_home, const RelayProfile& profile) {
    HomeSnapshot s;
    s.catalog_path = codex_home / relay_config::profile_catalog_file(profile.id);
    s.catalog = TESSALO_TRY(config_text::read_optional_bytes(s.catalog_path));
    s.config = TESSALO_TRY(config_text::read_optional_bytes(codex_home / "config.toml"));
    s.auth = TESSALO_TRY(config_text::read_optional_bytes(codex_home / "auth.json"));
    s.base = relay_config::read_live_base(codex_home);
    s.base_profile = relay_config::read_live_base_profile(codex_home);
    s.profile_bases = relay_config::profile_bases_text(relay_config::read_live_profile_bases(codex_home));
    return s;
}

bool official_mix_key_in_auth(std::string_view auth) {
    auto value = json::parse_strict(auth);
    if (!value || !value->is_object()) return false;
    auto key = value->find("OPENAI_API_KEY");
    return key != value->end() && key->is_string() && !blank(key->get_ref<const std::string&>());
}

// Writes the new profile into the home: a clear back to the login or an apply, as the
// active profile asks.
tessalo::Result<relay_config::RelayApplyResult> write_home(const fs::path& codex_home, const RelayProfile& profile,
                                                           const settings::BackendSettings& s) {
    // What is written is this profile's own pair: the next switch away back-fills it from there.
    relay_config::LiveBaseProfile written_for(codex_home, profile.id);
    relay_config::LiveKnownProfiles known(codex_home, relay_profile_ids(s));
    if (profile.relay_mode == RelayMode::official && !profile.official_mix_api_key) {
        std::optional<std::string_view> auth;
        if (!blank(profile.auth_contents)) auth = profile.auth_contents;
        return relay_config::clear_relay_config_to_home(codex_home, auth);
    }
    if (profile.relay_mode != RelayMode::aggregate && blank(profile.config_contents)) {
        const std::string& name = blank(profile.name) ? profile.id : profile.name;
        return tessalo::fail(tessalo::cat(texts::profile_config_missing_open, name, texts::profile_config_missing_close));
    }
    if (profile.relay_mode == RelayMode::official && official_mix_key_in_auth(profile.auth_contents))
        return tessalo::fail(std::string(texts::official_mix_key_in_auth));
    std::string shared = relay_switch::relay_join_config_sections(
        {s.relay_common_config_contents, s.relay_context_config_contents});
    return relay_config::apply_relay_profile_to_home(codex_home, profile, shared);
}

// A stale request's copies of the profiles predate what the switches since stored (the
// back-fill of each profile they left above all): the stored copies stand. The request
// still chooses the target, keeps the profiles the store does not know yet, and its other
// settings are saved as any save's are.
settings::BackendSettings adopt_stored_profiles(const settings::BackendSettings& stored, settings::BackendSettings s,
                                                std::string_view request_previous) {
    json::Value d = json::Value::object();
    d["requestPreviousActiveRelayId"] = std::string(request_previous);
    d["storedActiveRelayId"] = stored.active_relay_id;
    d["targetRelayId"] = s.active_relay_id;
    (void)diagnostic_log::append_diagnostic_log("relay.switch_stale_request", d);
    for (auto& p : s.relay_profiles)
        for (const auto& kept : stored.relay_profiles)
            if (kept.id == p.id) {
                p = kept;
                break;
            }
    return s;
}

}  // namespace

relay_config::ProfileIds relay_profile_ids(const settings::BackendSettings& settings) {
    relay_config::ProfileIds ids;
    for (const auto& p : settings.relay_profiles) ids.insert(p.id);
    return ids;
}

tessalo::Result<bool> recover_interrupted_switch(const settings_store::SettingsStore& store, const fs::path& codex_home) {
    auto home_lock = TESSALO_TRY(relay_config::LiveHomeLock::acquire_unless_held(
        codex_home, relay_config::LiveHomeLock::k_worker_wait_ms));
    return settle_unlocked(store, codex_home);
}

tessalo::Result<bool> recover_interrupted_switch_locked(const settings_store::SettingsStore& store, const fs::path& codex_home) {
    return settle_unlocked(store, codex_home);
}

tessalo::Result<relay_config::LiveHomeLock> lock_and_settle(const settings_store::SettingsStore& store,
                                                            const fs::path& codex_home) {
    auto lock = TESSALO_TRY(relay_config::LiveHomeLock::acquire(codex_home, relay_config::LiveHomeLock::k_try_once));
    TESSALO_TRY(settle_unlocked(store, codex_home));
    return lock;
}

void set_before_home_write_for_tests(std::function<void()> h) {
    std::lock_guard lock(hook_mutex());
    hook() = std::move(h);
}

tessalo::Result<SwitchResult> switch_relay_profile_in_home(const settings_store::SettingsStore& store,
                                                           const fs::path& codex_home, settings::BackendSettings s,
                                                           std::string_view previous_active_relay_id) {
    if (!s.relay_profiles_enabled) return tessalo::fail(std::string(texts::master_switch_off));
    // The settings' clean-ups, the back-fill and the write read each profile's text and the
    // live file many times over: each text is read once.
    config_text::TomlReadScope read_once;
    // A target whose addresses Codex cannot use is refused before the settings are stored or
    // the home is touched (a target that clears the home back to the login points nowhere).
    if (const RelayProfile target = s.active_relay_profile();
        target.relay_mode != RelayMode::official || target.official_mix_api_key) {
        if (auto urls = relay_config::check_relay_profile_urls(target); !urls) return std::unexpected(urls.error());
    }

    // Another manager process switching the same home waits here (a command on the main
    // thread has already tried the lock once and holds it); an interrupted earlier switch is
    // settled before anything is read, so the back-fill never reads a mixed pair and the
    // stored settings name the profile the live pair is from.
    auto home_lock = relay_config::LiveHomeLock::acquire_unless_held(codex_home, relay_config::LiveHomeLock::k_worker_wait_ms);
    if (!home_lock) return std::unexpected(home_lock.error());
    auto settled = settle_unlocked(store, codex_home);
    if (!settled) return tessalo::fail(std::move(settled.error()).context(std::string(texts::interrupted_switch_failed)));

    // The settings file as it is now, byte for byte, to put back when the write fails, and
    // the record it holds, from one read. A file that cannot be read stops the switch here:
    // nothing could be restored.
    auto stored = store.read_stored();
    if (!stored) return tessalo::fail(std::move(stored.error()).context(std::string(texts::settings_read_failed)));
    const std::optional<std::string>& old_bytes = stored->bytes;

    // The live profile is the one the stored settings name, whatever the request says: a
    // request built before the last switch (a second click, a second window) names the
    // profile that was live then, and back-filling that one would hand it another
    // profile's files. Only where nothing is stored does the request's word stand.
    std::string live_id(previous_active_relay_id);
    if (stored->settings && !blank(previous_active_relay_id)) {
        live_id = stored->settings->active_relay_id;
        if (live_id != previous_active_relay_id) s = adopt_stored_profiles(*stored->settings, std::move(s), previous_active_relay_id);
    }

    // The profile back-filled below agreed with the live file on everything: the write of the
    // new profile stores that as its base.
    std::optional<relay_config::LiveBackfilled> backfilled;
    if (!blank(live_id) && !blank(previous_active_relay_id) && live_id != s.active_relay_id) {
        RelayProfile* previous = nullptr;
        for (auto& p : s.relay_profiles)
            if (p.id == live_id) {
                previous = &p;
                break;
            }
        if (previous == nullptr) return tessalo::fail(std::string(texts::previous_profile_missing));
        // Only from the profile's own pair: a pair the manager did not write for it (the
        // user's own, a failed write's put-back, another profile's) leaves it as stored.
        auto filled = relay_config::backfill_relay_profile_from_own_pair(codex_home, *previous,
                                                                          s.relay_context_config_contents);
        if (!filled) return tessalo::fail(std::move(filled.error()).context(std::string(texts::backfill_failed)));
        if (*filled) backfilled.emplace(codex_home, live_id);
    }

    auto pair = live_pair_digest(codex_home);
    if (!pair) return std::unexpected(pair.error());
    if (auto noted = write_switch_journal(codex_home, store.path(), old_bytes, *pair, false); !noted)
        return tessalo::fail(std::move(noted.error()).context(std::string(texts::settings_save_failed)));
    // From here on the switch ends with its journal gone, whichever way it ends; a kill
    // leaves the journal for the next switch or start.
    struct DropJournal {
        fs::path home;
        bool keep = false;  ///< a put-back that did not finish: the next start finishes it
        ~DropJournal() {
            if (!keep) remove_switch_journal(home);
        }
    } drop_journal{codex_home};

    // The settings as stored: what a reload would read back, without reading the file again.
    auto reloaded = store.save_as_stored(s);
    if (!reloaded) return tessalo::fail(std::move(reloaded.error()).context(std::string(texts::settings_save_failed)));

    const RelayProfile profile = reloaded->active_relay_profile();
    auto snapshot = snapshot_home(codex_home, profile);
    auto restore = [&](bool live_files) {
        // Failures of the put-back are not reported: the cause of the switch's failure is.
        // The old pair goes back before the settings, and the journal says so first: a kill
        // anywhere in between ends, once settled, with the old pair and the old settings.
        if (snapshot && live_files) {
            const RestorePair old{snapshot->config, snapshot->auth, snapshot->base, snapshot->base_profile,
                                  snapshot->profile_bases};
            // Without that note the new pair stays with the new settings, as the journal says.
            if (!write_switch_journal(codex_home, store.path(), old_bytes, *pair, false, &old)) return;
            if (!put_back_pair(codex_home, old)) {
                drop_journal.keep = true;
                return;
            }
        }
        if (snapshot) (void)relay_config::restore_optional_file(snapshot->catalog_path, snapshot->catalog);
        (void)relay_config::restore_optional_file(store.path(), old_bytes);
    };
    if (!snapshot) {
        restore(false);
        return std::unexpected(snapshot.error());
    }

    // A fault that ends the switch abnormally from here on puts the files back as well.
    struct RestoreOnUnwind {
        std::function<void()> restore;
        int uncaught = std::uncaught_exceptions();
        ~RestoreOnUnwind() {
            if (std::uncaught_exceptions() > uncaught) restore();
        }
    } on_unwind{[&] { restore(false); }};

    run_hook();
    auto written = [&] {
        // Noted before the commit's journal goes, so a kill after that leaves the new pair
        // with the new settings, whatever Codex writes before the next command.
        relay_config::LiveCommitWatch noted(
            codex_home, [&] { (void)write_switch_journal(codex_home, store.path(), old_bytes, *pair, true); });
        return write_home(codex_home, profile, *reloaded);
    }();
    if (!written) {
        restore(false);
        return std::unexpected(written.error());
    }
    // The same check an apply runs on what it wrote.
    if (auto checked = relay_config::check_profile_written(profile, *written); !checked) {
        restore(true);
        return std::unexpected(checked.error());
    }
    return SwitchResult{std::move(*reloaded), written->backup_path, written->configured};
}

}  // namespace relay_switch
