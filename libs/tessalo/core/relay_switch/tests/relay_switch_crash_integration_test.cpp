// A switch killed at each file-system step, then settled by the next switch or a restart;
// switches from two processes at once; what Codex wrote meanwhile surviving a switch.

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "tessalo/base/atomic_write.hpp"
#include "tessalo/base/base64.hpp"
#include "tessalo/base/sha256.hpp"
#include "tessalo/core/relay_config/live_commit.hpp"
#include "tessalo/core/relay_switch/relay_switch.hpp"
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

RelayProfile relay(const std::string& id) { return testsupport::named_relay_profile(id); }

BackendSettings profiles(const std::string& active) {
    BackendSettings s;
    s.relay_profiles = {relay("a"), relay("b"), relay("c")};
    s.active_relay_id = active;
    return s;
}

class RelaySwitchCrashTest : public ::testing::Test {
protected:
    testsupport::TempHome m_home;
    fs::path codex() const { return m_home.codex_home(); }
    settings_store::SettingsStore store() const { return settings_store::SettingsStore(m_home.state_dir() / "settings.json"); }

    /// Which profile each live file is from ("a", "b", "c", "p"; "?" for none or a mix).
    static std::string owner(const std::string& text) {
        std::string found = "?";
        for (std::string id : {"a", "b", "c", "p"}) {
            if (text.find("https://" + id + ".example") != std::string::npos ||
                text.find("token-" + id) != std::string::npos) {
                if (found != "?") return "?";
                found = id;
            }
        }
        return found;
    }
    /// The profile the live pair is from, or "mixed".
    std::string live_pair() const {
        const std::string config = owner(read_file(codex() / "config.toml"));
        const std::string auth = owner(read_file(codex() / "auth.json"));
        return config == auth ? config : "mixed (config.toml " + config + ", auth.json " + auth + ")";
    }
    std::string stored_active() const {
        auto s = store().load();
        return s ? s->active_relay_id : "unreadable";
    }
    void start_on_a() {
        fs::remove_all(codex());
        fs::remove_all(m_home.state_dir());
        auto r = relay_switch::switch_relay_profile_in_home(store(), codex(), profiles("a"), "");
        ASSERT_TRUE(r) << r.error().full();
        ASSERT_EQ(live_pair(), "a");
    }
};

TEST_F(RelaySwitchCrashTest, AKillAtAnyStepLeavesTheOldOrTheNewPairWithSettingsThatAgree) {
    int steps = 0;
    for (int kill_at = 1; kill_at < 200; ++kill_at) {
        for (const bool restart : {true, false}) {
            SCOPED_TRACE(testing::Message() << "killed before write step " << kill_at
                                            << (restart ? ", then a restart" : ", then the same switch again"));
            start_on_a();
            // What Codex wrote while a was live: a's back-fill must keep it, whichever way
            // the killed switch is settled.
            write_file(codex() / "config.toml", "model_reasoning_effort = \"xhigh\"\n" + read_file(codex() / "config.toml"));
            const bool killed = testsupport::killed_before_write_step(kill_at, [&] {
                (void)relay_switch::switch_relay_profile_in_home(store(), codex(), profiles("b"), "a");
            });
            if (!killed) {
                steps = kill_at - 1;
                break;
            }
            if (restart) {
                auto settled = relay_switch::recover_interrupted_switch(store(), codex());
                ASSERT_TRUE(settled) << settled.error().full();
                const std::string pair = live_pair();
                EXPECT_TRUE(pair == "a" || pair == "b") << "the live pair is one profile's: " << pair;
                EXPECT_EQ(stored_active(), pair) << "settings.json names the profile the live pair is from";
            } else {
                auto again = relay_switch::switch_relay_profile_in_home(store(), codex(), profiles("b"), "a");
                ASSERT_TRUE(again) << again.error().full();
                EXPECT_EQ(live_pair(), "b");
                EXPECT_EQ(stored_active(), "b");
                const auto stored = store().load();
                ASSERT_TRUE(stored);
                const RelayProfile& a = stored->relay_profiles[0];
                EXPECT_EQ(owner(a.config_contents), "a") << "the profile left was back-filled from a mixed pair";
                EXPECT_EQ(owner(a.auth_contents), "a") << "the profile left was back-filled from a mixed pair";
                EXPECT_NE(a.config_contents.find("xhigh"), std::string::npos)
                    << "the re-sent request's stale copy of a does not replace its back-fill";
            }
            EXPECT_FALSE(fs::exists(relay_config::live_journal_path(codex()))) << "nothing is left to settle";
        }
        if (steps) break;
    }
    EXPECT_GT(steps, 5) << "the switch was killed at each of its write steps";
}

// A switch journal an earlier version left behind has no note of the commit: the live
// pair's digests decide, as they did then.
TEST_F(RelaySwitchCrashTest, ASwitchJournalOfAnEarlierVersionIsSettledByTheLivePair) {
    for (const bool home_written : {false, true}) {
        SCOPED_TRACE(home_written ? "the killed switch had written the home" : "the home was not written");
        start_on_a();
        const std::string a_settings = read_file(store().path());
        const std::string pair_before = tessalo::sha256_hex(read_file(codex() / "config.toml")) + " " +
                                        tessalo::sha256_hex(read_file(codex() / "auth.json"));
        if (home_written) {
            ASSERT_TRUE(relay_switch::switch_relay_profile_in_home(store(), codex(), profiles("b"), "a"));
        } else {
            ASSERT_TRUE(store().save(profiles("b")));
        }
        write_file(relay_config::live_state_file(codex(), ".switch.json"),
                   "{\"settingsPath\":\"" + store().path().string() + "\",\"oldSettings\":\"" +
                       tessalo::base64::encode(a_settings) + "\",\"livePair\":\"" + pair_before + "\"}");
        auto settled = relay_switch::recover_interrupted_switch(store(), codex());
        ASSERT_TRUE(settled) << settled.error().full();
        EXPECT_EQ(live_pair(), home_written ? "b" : "a");
        EXPECT_EQ(stored_active(), live_pair()) << "settings.json names the profile the live pair is from";
    }
}

// A switch to a profile whose check fails after its write puts the old pair back, then the
// old settings. Killed at each write step of it (its write, the note that the home is no
// longer its own, the put-back, the settings), then started again, then switched away: the
// settings name the profile the pair is from, and no profile holds another's provider or key.
TEST_F(RelaySwitchCrashTest, AKillAtAnyStepOfAFailedSwitchsPutBackLeavesEachProfileItsOwn) {
    // A pure-API profile without a key: its write fails the check once written.
    RelayProfile p = testsupport::relay_profile(
        "p", RelayMode::pure_api,
        "model_provider = \"custom\"\n[model_providers.custom]\nbase_url = \"https://p.example\"\n",
        "{\"auth_mode\":\"chatgpt\",\"tokens\":{\"refresh_token\":\"token-p\"}}");
    auto with_p = [&](const std::string& active) {
        BackendSettings s = profiles(active);
        s.relay_profiles.push_back(p);
        return s;
    };
    int steps = 0;
    for (int kill_at = 1; kill_at < 200; ++kill_at) {
        SCOPED_TRACE(testing::Message() << "killed before write step " << kill_at);
        start_on_a();
        const bool killed = testsupport::killed_before_write_step(kill_at, [&] {
            (void)relay_switch::switch_relay_profile_in_home(store(), codex(), with_p("p"), "a");
        });
        if (!killed) {
            steps = kill_at - 1;
            // Not killed: the failed switch itself ended on a.
            EXPECT_EQ(live_pair(), "a");
            EXPECT_EQ(stored_active(), "a");
            break;
        }
        auto settled = relay_switch::recover_interrupted_switch(store(), codex());
        ASSERT_TRUE(settled) << settled.error().full();
        const std::string pair = live_pair();
        EXPECT_TRUE(pair == "a" || pair == "p") << "the live pair is one profile's: " << pair;
        EXPECT_EQ(stored_active(), pair) << "settings.json names the profile the live pair is from";

        // Then a switch away from whatever the settings name.
        auto away = relay_switch::switch_relay_profile_in_home(store(), codex(), with_p("c"), stored_active());
        ASSERT_TRUE(away) << away.error().full();
        EXPECT_EQ(live_pair(), "c");
        for (const auto& profile : away->settings.relay_profiles) {
            for (const std::string* text : {&profile.config_contents, &profile.auth_contents}) {
                const std::string from = owner(*text);
                EXPECT_TRUE(from == profile.id || from == "?") << "profile " << profile.id << " holds " << from
                                                               << "'s files: " << *text;
            }
        }
        EXPECT_FALSE(fs::exists(relay_config::live_state_file(codex(), ".switch.json"))) << "nothing is left to settle";
    }
    EXPECT_GT(steps, 8) << "the failed switch was killed at each of its write steps, the put-back's included";
}

TEST_F(RelaySwitchCrashTest, SwitchesFromTwoProcessesNeverInterleave) {
    start_on_a();
    auto worker = [&](std::vector<std::string> targets) {
        const pid_t pid = ::fork();
        if (pid != 0) return pid;
        int bad = 0;
        for (int round = 0; round < 12; ++round)
            for (const auto& target : targets) {
                auto now = store().load();
                if (!now) ::_exit(3);
                const std::string previous = now->active_relay_id;
                auto r = relay_switch::switch_relay_profile_in_home(store(), codex(), profiles(target), previous);
                if (!r) ::_exit(4);
                // Between switches (the lock held, so none runs) the settings and the live
                // pair must agree.
                auto lock = relay_config::LiveHomeLock::acquire(codex());
                if (!lock) ::_exit(5);
                if (stored_active() != live_pair()) ++bad;
            }
        ::_exit(bad == 0 ? 0 : 6);
    };
    const pid_t one = worker({"b", "a"});
    const pid_t two = worker({"c", "b"});
    for (pid_t pid : {one, two}) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0)
            << "3/4: a switch failed; 5: no lock; 6: settings and live pair disagreed between switches";
    }
    EXPECT_EQ(stored_active(), live_pair()) << "the last switch's settings and its live pair";
}

// Every profile holds its own files only: its own provider and its own login.
void expect_each_profile_its_own(const BackendSettings& s, const std::function<std::string(const std::string&)>& owner) {
    for (const auto& p : s.relay_profiles) {
        EXPECT_EQ(owner(p.config_contents), p.id) << "profile " << p.id << "'s config.toml: " << p.config_contents;
        EXPECT_EQ(owner(p.auth_contents), p.id) << "profile " << p.id << "'s auth.json: " << p.auth_contents;
    }
}

TEST_F(RelaySwitchCrashTest, TwoSwitchesFromOneSnapshotBackFillOnlyTheLiveProfile) {
    start_on_a();
    write_file(codex() / "config.toml", "model_reasoning_effort = \"xhigh\"\n" + read_file(codex() / "config.toml"));
    // Both requests were built while a was live: a second click before the first answer.
    auto first = relay_switch::switch_relay_profile_in_home(store(), codex(), profiles("b"), "a");
    ASSERT_TRUE(first) << first.error().full();
    auto second = relay_switch::switch_relay_profile_in_home(store(), codex(), profiles("c"), "a");
    ASSERT_TRUE(second) << second.error().full() << ": a stale request still switches to its target";
    EXPECT_EQ(live_pair(), "c");
    EXPECT_EQ(stored_active(), "c");
    const auto stored = store().load();
    ASSERT_TRUE(stored);
    expect_each_profile_its_own(*stored, owner);
    EXPECT_NE(stored->relay_profiles[0].config_contents.find("xhigh"), std::string::npos)
        << "a keeps the back-fill of the first switch: the stale request's copy does not replace it";

    // Back to a: a's own files, with what Codex wrote while it was live.
    auto back = relay_switch::switch_relay_profile_in_home(store(), codex(), profiles("a"), "a");
    ASSERT_TRUE(back) << back.error().full();
    EXPECT_EQ(live_pair(), "a");
    EXPECT_NE(read_file(codex() / "config.toml").find("xhigh"), std::string::npos);
}

TEST_F(RelaySwitchCrashTest, ConcurrentSwitchesFromOneSnapshotNeverMixProfiles) {
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        start_on_a();
        // Six switches at once, all built from the snapshot in which a was live.
        std::vector<pid_t> pids;
        for (const std::string target : {"b", "c", "b", "a", "c", "b"}) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                auto r = relay_switch::switch_relay_profile_in_home(store(), codex(), profiles(target), "a");
                ::_exit(r ? 0 : 4);
            }
            pids.push_back(pid);
        }
        for (pid_t pid : pids) {
            int status = 0;
            ::waitpid(pid, &status, 0);
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 0) << "every switch reaches its target (4: one failed)";
        }
        EXPECT_EQ(stored_active(), live_pair()) << "the last switch's settings and its live pair";
        const auto stored = store().load();
        ASSERT_TRUE(stored);
        expect_each_profile_its_own(*stored, owner);
    }
}

TEST_F(RelaySwitchCrashTest, ASwitchKeepsWhatCodexWroteMeanwhile) {
    start_on_a();
    // What Codex writes itself while profile a is active: its settings writer and `codex mcp add`.
    std::string live = read_file(codex() / "config.toml");
    live = "model_reasoning_effort = \"xhigh\"\napproval_policy = \"never\"\n" + live +
           "\n[mcp_servers.docs]\ncommand = \"/usr/bin/true\"\nargs = [\"--stdio\", \"--v2\"]\n";
    write_file(codex() / "config.toml", live);

    // Profile b's stored text still holds older copies of those entries.
    BackendSettings s = profiles("b");
    s.relay_profiles[1].config_contents = "model_reasoning_effort = \"high\"\napproval_policy = \"on-request\"\n" +
                                          s.relay_profiles[1].config_contents +
                                          "\n[mcp_servers.docs]\ncommand = \"/usr/bin/true\"\nargs = [\"--stdio\"]\n";
    // The manager's last write was profile a's text: b's copies count as untouched only if
    // the live file still had them, which it does not.
    auto r = relay_switch::switch_relay_profile_in_home(store(), codex(), s, "a");
    ASSERT_TRUE(r) << r.error().full();
    const std::string written = read_file(codex() / "config.toml");
    EXPECT_NE(written.find("model_reasoning_effort = \"xhigh\""), std::string::npos) << written;
    EXPECT_NE(written.find("approval_policy = \"never\""), std::string::npos) << written;
    EXPECT_NE(written.find("args = [\"--stdio\", \"--v2\"]"), std::string::npos) << written;
    EXPECT_EQ(written.find("\"high\""), std::string::npos) << "b's stale copy does not come back";
    EXPECT_NE(written.find("https://b.example"), std::string::npos) << "the provider is b's";
}

}  // namespace
