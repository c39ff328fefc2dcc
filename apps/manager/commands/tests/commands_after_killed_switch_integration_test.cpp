// A switch killed before each of its write steps, then each command that reads the live
// pair: the command settles the killed switch before it reads anything, so what it leaves is
// one profile's pair (or that profile's cleared pair), the settings name that profile, and
// nothing is left to settle.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "manager/commands/context_commands.hpp"
#include "manager/commands/relay_commands.hpp"
#include "tessalo/base/atomic_write.hpp"
#include "tessalo/core/relay_config/live_commit.hpp"
#include "tessalo/core/settings_store/settings_store.hpp"
#include "support/relay_profiles.hpp"
#include "support/temp_home.hpp"
#include "support/write_fault.hpp"

namespace {

namespace fs = std::filesystem;
using settings::BackendSettings;
using settings::RelayMode;
using settings::RelayProfile;
using testsupport::read_file;

std::optional<std::string> read_optional(const fs::path& path) {
    if (!fs::exists(path)) return std::nullopt;
    return read_file(path);
}

// The provider config.toml selects at its root, or none for a cleared file.
std::optional<std::string> selected_provider(const std::optional<std::string>& config) {
    if (!config) return std::nullopt;
    const std::string key = "model_provider = \"";
    for (std::size_t at = 0; at < config->size();) {
        const std::size_t end = config->find('\n', at);
        const std::string line = config->substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line.starts_with("[")) break;
        if (line.starts_with(key)) return line.substr(key.size(), line.find('"', key.size()) - key.size());
        at = end == std::string::npos ? config->size() : end + 1;
    }
    return std::nullopt;
}

/// Profile b as the switch's target: a relay written by the switch rules, or the official
/// login with its own auth.json (the switch clears the home back to it).
RelayProfile target_b(bool official) {
    RelayProfile b = testsupport::named_relay_profile("b");
    if (official) b.relay_mode = RelayMode::official;
    return b;
}

BackendSettings profiles(const std::string& active, bool b_official) {
    BackendSettings s;
    s.relay_profiles = {testsupport::named_relay_profile("a"), target_b(b_official)};
    s.active_relay_id = active;
    return s;
}

class CommandsAfterKilledSwitch : public ::testing::Test {
protected:
    testsupport::TempHome m_home;
    fs::path codex() const { return m_home.codex_home(); }
    static settings_store::SettingsStore store() { return settings_store::SettingsStore::default_store(); }
    std::string stored_active() const {
        auto s = store().load();
        return s ? s->active_relay_id : "unreadable";
    }
    /// Profile a live, its settings stored, nothing left to settle; made by a switch once,
    /// then copied back for each trial.
    void start_on_a(bool b_official) {
        for (const fs::path& dir : {codex(), m_home.state_dir()}) fs::remove_all(dir);
        if (m_started_official != b_official) {
            m_started_official = b_official;
            for (const fs::path& dir : {codex(), m_home.state_dir()}) fs::remove_all(m_started.path() / dir.filename());
            auto r = commands::switch_relay_profile(profiles("a", b_official), "");
            ASSERT_EQ(r.status, "ok") << r.message;
            for (const fs::path& dir : {codex(), m_home.state_dir()})
                fs::copy(dir, m_started.path() / dir.filename(), fs::copy_options::recursive);
            return;
        }
        for (const fs::path& dir : {codex(), m_home.state_dir()})
            fs::copy(m_started.path() / dir.filename(), dir, fs::copy_options::recursive);
    }

private:
    testsupport::TempDir m_started;
    std::optional<bool> m_started_official;
};

TEST_F(CommandsAfterKilledSwitch, EachCommandSettlesTheSwitchBeforeItReadsThePair) {
    std::string saved_config;
    // The settings the console holds: loaded while the killed switch was unsettled.
    auto console_settings = [] {
        auto s = store().load();
        return s ? *s : BackendSettings::defaults();
    };
    const struct {
        const char* name;
        std::function<commands::CommandResult()> run;
        bool saves_config = false;  // config.toml is the text saved, the settled one edited
        bool writes_relays_only = false;  // refuses the official login (a legacy profile without an address)
    } commands_after[] = {
        {"apply", [] { return commands::apply_relay_injection(); }, false, true},
        {"pure-API apply", [] { return commands::apply_pure_api_injection(); }, false, true},
        {"clear", [] { return commands::clear_relay_injection(); }},
        {"switch back to a",
         [&] {
             BackendSettings s = console_settings();
             const std::string previous = s.active_relay_id;
             s.active_relay_id = "a";
             return commands::switch_relay_profile(std::move(s), previous);
         }},
        {"read, edit and save config.toml",
         [&] {
             // What the user saves is what the read showed them, edited.
             auto read = commands::read_relay_files();
             saved_config = read.payload.at("configContents").get<std::string>() + "# edited\n";
             return commands::save_relay_file("config", saved_config);
         },
         true},
        {"context sync",
         [&] {
             BackendSettings s = console_settings();
             s.relay_context_config_contents = "[mcp_servers.synced]\ncommand = \"synced\"\n";
             return commands::sync_live_context_entries(s);
         }},
        {"back-fill",
         [&] {
             const BackendSettings s = console_settings();
             return commands::backfill_relay_profile_from_live(s, s.active_relay_id);
         }},
    };
    for (const bool b_official : {false, true}) {
        start_on_a(b_official);
        const auto switch_to_b = [&] { (void)commands::switch_relay_profile(profiles("b", b_official), "a"); };
        const int steps = testsupport::write_steps_of(switch_to_b);
        ASSERT_GT(steps, 5);
        for (const auto& next : commands_after) {
            for (int kill_at = 1; kill_at <= steps; ++kill_at) {
                SCOPED_TRACE(testing::Message() << "a switch to " << (b_official ? "the official login b" : "relay b")
                                                << " killed before write step " << kill_at << " of " << steps
                                                << ", then " << next.name);
                start_on_a(b_official);
                ASSERT_TRUE(testsupport::killed_before_write_step(kill_at, switch_to_b));
                const auto answer = next.run();
                if (!(b_official && next.writes_relays_only && stored_active() == "b")) {
                    EXPECT_EQ(answer.status, "ok") << answer.message;
                }

                const auto config = read_optional(codex() / "config.toml");
                const auto auth = read_optional(codex() / "auth.json");
                const std::string active = stored_active();
                std::string wrong;
                if (testsupport::named_profile_owner(auth) != active) wrong += "auth.json is " + testsupport::named_profile_owner(auth) + "'s; ";
                if (next.saves_config && config != saved_config) wrong += "the saved config.toml is gone; ";
                if (const auto provider = selected_provider(config)) {
                    if (*provider != active || testsupport::named_profile_owner(config) != active) wrong += "config.toml is " + testsupport::named_profile_owner(config) + "'s; ";
                } else if (testsupport::named_profile_owner(config) != "?" && testsupport::named_profile_owner(config) != active &&
                           !(b_official && active == "b" && testsupport::named_profile_owner(config) == "a")) {
                    // A cleared file keeps only the provider tables of the profile it was
                    // cleared from; an official target is cleared from the relay it left.
                    wrong += "the cleared config.toml is " + testsupport::named_profile_owner(config) + "'s; ";
                }
                if (fs::exists(relay_config::live_journal_path(codex()))) wrong += "the commit's journal is left; ";
                if (fs::exists(relay_config::live_state_file(codex(), ".switch.json"))) wrong += "the switch's journal is left; ";
                EXPECT_EQ(wrong, "") << "settings.json names " << active << "\nconfig.toml\n"
                                     << config.value_or("(none)") << "auth.json\n"
                                     << auth.value_or("(none)");
            }
        }
    }
}

}  // namespace
