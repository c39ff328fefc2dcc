// Every writer of the live config.toml and auth.json, killed before each of its write steps
// and followed by the next command: the old pair or the new one, with settings and bases that
// agree. A write that fails its check and is put back leaves the next write as it would have been.
// The bases of profiles deleted from the settings leaving with the next write. A raw save after
// a switch killed between its two renames; the main-thread commands answering a held home
// lock at once.

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "manager/commands/context_commands.hpp"
#include "manager/commands/relay_commands.hpp"
#include "tessalo/base/atomic_write.hpp"
#include "tessalo/core/cloud_connection/cloud_connection.hpp"
#include "tessalo/core/json/json.hpp"
#include "tessalo/core/native_catalog/native_catalog.hpp"
#include "tessalo/core/relay_config/live_commit.hpp"
#include "tessalo/core/settings_store/settings_store.hpp"
#include "tessalo/core/toml_edit/toml_edit.hpp"
#include "tessalo/platform/endpoints.hpp"
#include "support/relay_profiles.hpp"
#include "support/temp_home.hpp"
#include "support/write_fault.hpp"

namespace {

namespace fs = std::filesystem;
using settings::BackendSettings;
using settings::RelayMode;
using settings::RelayProfile;
using testsupport::read_file;
using testsupport::write_file;

constexpr std::string_view k_busy = "另一个管理器进程正在修改 Codex 配置，请稍后再试。";

RelayProfile relay(const std::string& id) { return testsupport::named_relay_profile(id); }

/// A pure-API profile "p" with an entry of its own (`approval_policy`); a write of it fails
/// its check while `auth` holds no key.
RelayProfile pure_api(const std::string& auth) {
    return testsupport::relay_profile("p", RelayMode::pure_api,
                                      "model_provider = \"custom\"\napproval_policy = \"never\"\n\n[model_providers.custom]\n"
                                      "name = \"custom\"\nbase_url = \"https://p.example/v1\"\nwire_api = \"responses\"\n"
                                      "requires_openai_auth = true\n",
                                      auth);
}

BackendSettings profiles(const std::string& active) {
    BackendSettings s;
    s.relay_profiles = {relay("a"), relay("b")};
    s.active_relay_id = active;
    return s;
}

struct Pair {
    std::optional<std::string> config;
    std::optional<std::string> auth;
    bool operator==(const Pair&) const = default;
};

std::optional<std::string> read_optional(const fs::path& path) {
    if (!fs::exists(path)) return std::nullopt;
    return read_file(path);
}

class LivePairWriters : public ::testing::Test {
protected:
    testsupport::TempHome m_home;
    fs::path codex() const { return m_home.codex_home(); }
    fs::path settings_path() const { return m_home.state_dir() / "settings.json"; }
    static settings_store::SettingsStore store() { return settings_store::SettingsStore::default_store(); }
    Pair pair() const { return {read_optional(codex() / "config.toml"), read_optional(codex() / "auth.json")}; }
    std::string stored_active() const {
        auto s = store().load();
        return s ? s->active_relay_id : "unreadable";
    }

    /// Profile a live, its settings stored, nothing left to settle.
    void start_on_a() {
        fs::remove_all(codex());
        fs::remove_all(m_home.state_dir());
        auto r = commands::switch_relay_profile(profiles("a"), "");
        ASSERT_EQ(r.status, "ok") << r.message;
    }
    /// The command after a crash: it settles whatever the killed writer left and writes nothing.
    void next_command() {
        auto s = store().load();
        ASSERT_TRUE(s);
        auto r = commands::backfill_relay_profile_from_live(*s, s->active_relay_id);
        ASSERT_EQ(r.status, "ok") << r.message;
    }
};

TEST_F(LivePairWriters, AKillAtEveryStepOfEveryWriterLeavesTheOldOrTheNewPair) {
    const fs::path user_home = m_home.home();
    const fs::path home = codex();
    struct Writer {
        const char* name;
        std::function<void()> prepare;  // after profile a went live: what the writer is asked to write
        std::function<void()> run;
        const char* switches_to = nullptr;  // the profile a switch makes live: the settings change with the pair
        // A write that fails its check and puts the pair back: this write without the put-back
        // leaves the pair (and the bases) that a kill before the put-back's commit leaves.
        std::function<void()> without_put_back = nullptr;
    };
    auto save_settings = [](BackendSettings s) { ASSERT_TRUE(store().save(s)); };
    BackendSettings edited_a = profiles("a");
    edited_a.relay_profiles[0].config_contents += "model = \"edited\"\n";
    BackendSettings with_context = profiles("a");
    with_context.relay_context_config_contents = "[mcp_servers.synced]\ncommand = \"synced\"\n";
    // The switch to the login clears the relay after back-filling a: a's base is the file it took.
    BackendSettings to_login = profiles("o");
    to_login.relay_profiles.push_back(testsupport::relay_profile("o", RelayMode::official, "", ""));
    // Profile a's pair taken for the user's own (the manager's state gone), then p without its key.
    BackendSettings keyless = profiles("p");
    keyless.relay_profiles.push_back(pure_api("{}"));
    auto never_written_then_keyless = [&] {
        fs::remove_all(relay_config::live_base_path(home).parent_path());
        save_settings(keyless);
    };
    const std::vector<Writer> writers = {
        {"switch", {}, [] { (void)commands::switch_relay_profile(profiles("b"), "a"); }, "b"},
        {"switch to the login", {}, [&] { (void)commands::switch_relay_profile(to_login, "a"); }, "o"},
        {"apply", [&] { save_settings(edited_a); }, [] { (void)commands::apply_relay_injection(); }},
        {"pure API", [&] { save_settings(edited_a); }, [] { (void)commands::apply_pure_api_injection(); }},
        {"apply put back in a home never written", never_written_then_keyless,
         [] { (void)commands::apply_relay_injection(); }, nullptr,
         [] { (void)commands::apply_pure_api_injection(); }},
        {"clear", {}, [] { (void)commands::clear_relay_injection(); }},
        {"save config.toml", {}, [] { (void)commands::save_relay_file("config", "model = \"saved\"\n"); }},
        {"save auth.json", {}, [] { (void)commands::save_relay_file("auth", "{\"saved\":true}"); }},
        {"context sync", {}, [&] { (void)commands::sync_live_context_entries(with_context); }},
        {"cloud connection", {},
         [&] {
             (void)cloud_connection::apply_with_catalog(home, user_home,
                                                        platform::Endpoints::current().approved_base_urls.at(0),
                                                        "sk-pellory-test-key-0001", {"gpt-5.5"}, "",
                                                        native_catalog::embedded_catalog());
         }},
    };
    // The home's base and the merge's bases of each profile: written with the pair, in its commit.
    const fs::path base = relay_config::live_base_path(home);
    const fs::path profile_bases = relay_config::live_state_file(home, ".profile-bases.json");
    for (const auto& w : writers) {
        SCOPED_TRACE(w.name);
        start_on_a();
        if (w.prepare) w.prepare();
        const Pair old_pair = pair();
        const std::string old_settings = read_file(settings_path());
        const auto old_base = read_optional(base);
        const auto old_bases = read_optional(profile_bases);
        const int steps = testsupport::write_steps_of(w.run);
        if (w.without_put_back) {
            ASSERT_EQ(pair(), old_pair) << "the write was put back";
            ASSERT_EQ(read_optional(base), old_base) << "and the base with it";
            start_on_a();
            w.prepare();
            w.without_put_back();
        }
        const Pair new_pair = pair();
        const auto new_base = read_optional(base);
        const auto new_bases = read_optional(profile_bases);
        ASSERT_NE(new_pair, old_pair) << "the writer changes the pair";
        if (w.switches_to) {
            ASSERT_NE(new_bases, old_bases) << "a switch stores the base of the profile it back-filled";
        }
        ASSERT_GT(steps, 3);
        for (int kill_at = 1; kill_at <= steps; ++kill_at) {
            SCOPED_TRACE(testing::Message() << "killed before write step " << kill_at << " of " << steps);
            start_on_a();
            if (w.prepare) w.prepare();
            ASSERT_TRUE(testsupport::killed_before_write_step(kill_at, w.run));
            next_command();
            const Pair now = pair();
            EXPECT_TRUE(now == old_pair || now == new_pair) << "never a mix: config.toml\n"
                                                            << now.config.value_or("(none)") << "auth.json\n"
                                                            << now.auth.value_or("(none)");
            EXPECT_EQ(read_optional(base), now == old_pair ? old_base : new_base)
                << "the home's base is that of the pair that stands";
            EXPECT_EQ(read_optional(profile_bases), now == old_pair ? old_bases : new_bases)
                << "the profiles' bases are those of the pair that stands";
            if (w.switches_to) {
                EXPECT_EQ(stored_active(), now == old_pair ? "a" : w.switches_to)
                    << "settings.json names the live pair's profile";
            } else {
                EXPECT_EQ(read_file(settings_path()), old_settings) << "only a switch changes the settings";
            }
            EXPECT_FALSE(fs::exists(relay_config::live_journal_path(home))) << "settled by the next command";
        }
    }
}

// Profiles a, b, c and d each written and back-filled in turn, then b deleted in the
// settings: the next write from the settings stores no base for b, and keeps every other
// profile's, the one it neither writes nor back-fills included.
TEST_F(LivePairWriters, ADeletedProfilesBaseLeavesWithTheNextWrite) {
    auto four = [](const std::string& active) {
        BackendSettings s = profiles(active);
        s.relay_profiles.push_back(relay("c"));
        s.relay_profiles.push_back(relay("d"));
        return s;
    };
    auto without_b = [&](const std::string& active) {
        BackendSettings s = four(active);
        std::erase_if(s.relay_profiles, [](const RelayProfile& p) { return p.id == "b"; });
        return s;
    };
    auto stored_ids = [&] {
        std::vector<std::string> ids;
        for (const auto& [id, base] : relay_config::read_live_profile_bases(codex())) ids.push_back(id);
        return ids;
    };
    const struct {
        const char* name;
        std::function<commands::CommandResult()> run;
    } writers[] = {
        {"a switch to a", [&] { return commands::switch_relay_profile(without_b("a"), "d"); }},
        {"an apply of d", [] { return commands::apply_relay_injection(); }},
        {"a pure-API apply of d", [] { return commands::apply_pure_api_injection(); }},
    };
    for (const auto& w : writers) {
        SCOPED_TRACE(w.name);
        fs::remove_all(codex());
        fs::remove_all(m_home.state_dir());
        std::string previous;
        for (const std::string to : {"a", "b", "c", "d"}) {
            auto r = commands::switch_relay_profile(four(to), previous);
            ASSERT_EQ(r.status, "ok") << r.message;
            previous = to;
        }
        ASSERT_EQ(stored_ids(), (std::vector<std::string>{"a", "b", "c", "d"})) << "each profile has its base";
        ASSERT_TRUE(store().save(without_b("d")));
        auto r = w.run();
        ASSERT_EQ(r.status, "ok") << r.message;
        EXPECT_EQ(stored_ids(), (std::vector<std::string>{"a", "c", "d"})) << "b's base (with b's key) is gone";
    }
}

// A write that fails its check (a pure-API profile without its key), from a home the manager
// never wrote and from one it wrote, then the same write with the key: the profile's own
// entries are in config.toml, and the pair and every base (the home's, its record, the
// profiles') are what a run without the failed write leaves. The apply and the switch put the
// pair back and the bases with it, no base where there was none; the pure-API apply keeps
// what it wrote.
TEST_F(LivePairWriters, AWriteThatFailsItsCheckLeavesTheNextWriteAsItWouldHaveBeen) {
    const std::string no_key = "{}";
    const std::string with_key = R"({"OPENAI_API_KEY":"sk-p"})";
    auto settings_on = [&](const std::string& active, const std::string& p_auth) {
        BackendSettings s;
        s.relay_profiles = {testsupport::relay_profile("o", RelayMode::official, "", ""), relay("a"),
                            pure_api(p_auth)};
        s.active_relay_id = active;
        return s;
    };
    const struct {
        const char* name;
        std::function<void()> start;  // on the user's own pair, with the official login "o" active
    } starts[] = {
        {"a home the manager never wrote", [&] { ASSERT_TRUE(store().save(settings_on("o", no_key))); }},
        {"a home the manager wrote (a, then back to the login)",
         [&] {
             ASSERT_EQ(commands::switch_relay_profile(settings_on("a", no_key), "o").status, "ok");
             ASSERT_EQ(commands::switch_relay_profile(settings_on("o", no_key), "a").status, "ok");
         }},
    };
    const struct {
        const char* name;
        std::function<commands::CommandResult(const std::string& p_auth)> write;
        bool puts_back;
    } writers[] = {
        {"apply",
         [&](const std::string& p_auth) {
             EXPECT_TRUE(store().save(settings_on("p", p_auth)));
             return commands::apply_relay_injection();
         },
         true},
        {"pure-API apply",
         [&](const std::string& p_auth) {
             EXPECT_TRUE(store().save(settings_on("p", p_auth)));
             return commands::apply_pure_api_injection();
         },
         false},
        {"switch from the login",
         [&](const std::string& p_auth) { return commands::switch_relay_profile(settings_on("p", p_auth), "o"); }, true},
    };
    // The pair and the three state files beside it, as bytes.
    const std::vector<std::pair<std::string, fs::path>> files = {
        {"config.toml", codex() / "config.toml"},
        {"auth.json", codex() / "auth.json"},
        {"the home's base", relay_config::live_base_path(codex())},
        {"its record", relay_config::live_state_file(codex(), ".base-profile.json")},
        {"the profiles' bases", relay_config::live_state_file(codex(), ".profile-bases.json")},
    };
    auto state = [&] {
        std::vector<std::optional<std::string>> bytes;
        for (const auto& [name, path] : files) bytes.push_back(read_optional(path));
        return bytes;
    };
    // The bases as the next merge reads them: their data, and the profile the record names.
    struct Bases {
        std::optional<std::string> home;
        std::optional<std::string> record;
        relay_config::ProfileBases profiles;
    };
    auto bases = [&] {
        return Bases{relay_config::read_live_base(codex()), relay_config::read_live_base_profile(codex()),
                     relay_config::read_live_profile_bases(codex())};
    };
    auto same_data = [](const std::optional<std::string>& a, const std::optional<std::string>& b) {
        if (!a || !b) return a == b;
        auto x = toml_edit::Document::parse(*a);
        auto y = toml_edit::Document::parse(*b);
        return x && y && toml_edit::same_data(toml_edit::data_of(*x), toml_edit::data_of(*y));
    };
    auto expect_same_bases = [&](const Bases& got, const Bases& want) {
        EXPECT_TRUE(same_data(got.home, want.home)) << "the home's base\n"
                                                    << got.home.value_or("(none)") << "\nnot\n"
                                                    << want.home.value_or("(none)");
        EXPECT_EQ(got.record, want.record) << "the record of the base's profile";
        std::vector<std::string> got_ids;
        std::vector<std::string> want_ids;
        for (const auto& [id, text] : got.profiles) got_ids.push_back(id);
        for (const auto& [id, text] : want.profiles) want_ids.push_back(id);
        ASSERT_EQ(got_ids, want_ids) << "the profiles with a base";
        for (const auto& [id, text] : got.profiles)
            EXPECT_TRUE(same_data(text, want.profiles.at(id))) << "the base of " << id << "\n"
                                                               << text << "\nnot\n"
                                                               << want.profiles.at(id);
    };
    for (const auto& from : starts) {
        for (const auto& w : writers) {
            SCOPED_TRACE(testing::Message() << w.name << " from " << from.name);
            auto begin = [&] {
                fs::remove_all(codex());
                fs::remove_all(m_home.state_dir());
                write_file(codex() / "config.toml", "[tui]\nnotifications = true\n");
                write_file(codex() / "auth.json",
                           R"({"auth_mode":"chatgpt","tokens":{"id_token":"h.eyJlbWFpbCI6Im1lQGV4YW1wbGUuY29tIn0.s",)"
                           R"("access_token":"at","refresh_token":"rt"}})");
                from.start();
            };
            begin();
            const auto before = state();
            auto failed = w.write(no_key);
            ASSERT_EQ(failed.status, "failed") << failed.message;
            if (w.puts_back) {
                const auto now = state();
                for (std::size_t i = 0; i < files.size(); ++i)
                    EXPECT_EQ(now[i], before[i]) << files[i].first << ": the put-back leaves it as it was";
            }
            auto fixed = w.write(with_key);
            ASSERT_EQ(fixed.status, "ok") << fixed.message;
            const auto written = read_optional(codex() / "config.toml");
            const Bases after = bases();
            EXPECT_NE(written.value_or("").find("approval_policy = \"never\""), std::string::npos)
                << "the profile's own entry is written:\n"
                << written.value_or("(none)");

            begin();
            auto alone = w.write(with_key);
            ASSERT_EQ(alone.status, "ok") << alone.message;
            EXPECT_EQ(written, read_optional(codex() / "config.toml")) << "config.toml as a run without the failed write";
            expect_same_bases(after, bases());
        }
    }
}

// A switch or an apply killed at each of its write steps; then Codex writes one live file
// (config.toml through its settings writer, or auth.json alone through a token refresh),
// working on whatever pair it finds; then the next command. Codex's write stays, the pair
// is one profile's, and the settings name that profile.
TEST_F(LivePairWriters, ALaterWriteAfterAKilledWriterStays) {
    const fs::path config = codex() / "config.toml";
    const fs::path auth = codex() / "auth.json";
    struct LaterWrite {
        const char* name;
        std::function<void()> write;
        std::function<bool()> kept;
    };
    const std::vector<LaterWrite> later_writes = {
        {"Codex rewrote config.toml",
         [&] { write_file(config, "model_reasoning_effort = \"xhigh\"\n" + read_file(config)); },
         [&] { return read_file(config).starts_with("model_reasoning_effort = \"xhigh\"\n"); }},
        {"Codex refreshed auth.json alone",
         [&] {
             auto login = json::parse_strict(read_file(auth));
             ASSERT_TRUE(login) << "the killed writer left auth.json whole";
             auto& token = (*login)["tokens"]["refresh_token"];
             token = token.get<std::string>() + "-refreshed";
             write_file(auth, json::write_compact(*login));
         },
         [&] { return read_file(auth).find("-refreshed\"") != std::string::npos; }},
    };
    BackendSettings edited_a = profiles("a");
    edited_a.relay_profiles[0].config_contents += "model = \"edited\"\n";
    const struct {
        const char* name;
        std::function<void()> run;
        bool switches;
    } writers[] = {
        {"switch", [] { (void)commands::switch_relay_profile(profiles("b"), "a"); }, true},
        {"apply", [] { (void)commands::apply_relay_injection(); }, false},
    };
    for (const auto& w : writers) {
        auto prepare = [&] {
            start_on_a();
            if (!w.switches) {
                ASSERT_TRUE(store().save(edited_a));
            }
        };
        prepare();
        const int steps = testsupport::write_steps_of(w.run);
        int trials = 0;
        int failed = 0;
        for (const auto& later : later_writes) {
            for (int kill_at = 1; kill_at <= steps; ++kill_at) {
                SCOPED_TRACE(testing::Message() << w.name << " killed before write step " << kill_at << " of " << steps
                                                << ", then " << later.name);
                prepare();
                const std::string old_settings = read_file(settings_path());
                ASSERT_TRUE(testsupport::killed_before_write_step(kill_at, w.run));
                later.write();
                next_command();
                const Pair now = pair();
                std::string wrong;
                if (!later.kept()) wrong += "the later write is gone; ";
                const std::string from = testsupport::named_profile_owner(now.config);
                if (from == "?" || testsupport::named_profile_owner(now.auth) != from) wrong += "the pair is not one profile's; ";
                if (w.switches && stored_active() != from) wrong += "settings.json names " + stored_active() + "; ";
                if (!w.switches && read_file(settings_path()) != old_settings) wrong += "the settings changed; ";
                if (fs::exists(relay_config::live_journal_path(codex()))) wrong += "the journal is left; ";
                ++trials;
                failed += wrong.empty() ? 0 : 1;
                EXPECT_EQ(wrong, "") << "config.toml\n"
                                     << now.config.value_or("(none)") << "auth.json\n"
                                     << now.auth.value_or("(none)");
            }
        }
        EXPECT_EQ(failed, 0) << w.name << ": " << failed << " of " << trials << " trials lost the later write or disagreed";
    }
}

TEST_F(LivePairWriters, ASaveAfterASwitchKilledBetweenItsRenamesIsKept) {
    start_on_a();
    // Killed right before config.toml's rename: auth.json is already profile b's.
    const pid_t pid = ::fork();
    if (pid == 0) {
        tessalo::testing::set_write_fault([&](tessalo::WriteStep step, const fs::path& target) {
            if (step == tessalo::WriteStep::replace && target == codex() / "config.toml") ::_exit(9);
            return 0;
        });
        (void)commands::switch_relay_profile(profiles("b"), "a");
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9) << "the switch was killed between its renames";

    const std::string saved = "model = \"saved\"\n";
    auto r = commands::save_relay_file("config", saved);
    ASSERT_EQ(r.status, "ok") << r.message;
    EXPECT_EQ(read_file(codex() / "config.toml"), saved) << "the save holds once answered";
    next_command();
    EXPECT_EQ(read_file(codex() / "config.toml"), saved) << "the next command does not roll back over the save";
    EXPECT_NE(read_file(codex() / "auth.json").find("token-b"), std::string::npos)
        << "the switch was finished before the save, not rolled back after it";
    EXPECT_EQ(stored_active(), "b") << "the settings agree with the finished switch";
}

TEST_F(LivePairWriters, MainThreadCommandsAnswerAHeldHomeLockAtOnce) {
    start_on_a();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        auto lock = relay_config::LiveHomeLock::acquire(codex());
        if (!lock) ::_exit(3);
        (void)::write(ready[1], "x", 1);
        ::sleep(60);  // ended by the test
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the other process holds the lock";
    const Pair before = pair();
    BackendSettings s = profiles("a");
    const struct {
        const char* name;
        std::function<commands::CommandResult()> run;
    } cases[] = {
        {"apply", [] { return commands::apply_relay_injection(); }},
        {"pure API", [] { return commands::apply_pure_api_injection(); }},
        {"clear", [] { return commands::clear_relay_injection(); }},
        {"switch", [] { return commands::switch_relay_profile(profiles("b"), "a"); }},
        {"back-fill", [&] { return commands::backfill_relay_profile_from_live(s, "a"); }},
        {"save", [] { return commands::save_relay_file("config", "model = \"saved\"\n"); }},
        {"context sync", [&] { return commands::sync_live_context_entries(s); }},
    };
    for (const auto& k : cases) {
        auto r = k.run();
        EXPECT_EQ(r.status, "failed") << k.name;
        EXPECT_NE(r.message.find(k_busy), std::string::npos) << k.name << ": " << r.message;
        int st = 0;
        EXPECT_EQ(::waitpid(holder, &st, WNOHANG), 0)
            << k.name << " waited for the holder to end instead of answering at once";
    }
    EXPECT_EQ(pair(), before) << "a refused command writes nothing";
    ::kill(holder, SIGKILL);
    int st = 0;
    ::waitpid(holder, &st, 0);
}

}  // namespace
