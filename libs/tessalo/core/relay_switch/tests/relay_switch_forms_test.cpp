// Relay writes on configurations whose tables are written in any of TOML's forms: the
// shapes users reported, and generated user files and profile texts run through apply,
// A→B→A→B→A, the user's edits (set back or removed later) and clear with the real commands.

#include "tessalo/core/relay_switch/relay_switch.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/config_forms.hpp"
#include "support/relay_profiles.hpp"
#include "support/temp_home.hpp"
#include "tessalo/core/relay_config/profile_apply.hpp"
#include "tessalo/core/relay_config/relay_status.hpp"
#include "tessalo/core/toml_edit/toml_edit.hpp"

namespace {

namespace fs = std::filesystem;
namespace forms = testsupport::forms;
using settings::BackendSettings;
using settings::RelayMode;
using settings::RelayProfile;
using testsupport::read_file;
using testsupport::write_file;

RelayProfile profile(std::string id, std::string config, RelayMode mode = RelayMode::mixed_api) {
    return testsupport::relay_profile(std::move(id), mode, std::move(config),
                                      "{\"auth_mode\":\"chatgpt\",\"tokens\":{\"refresh_token\":\"r\"}}");
}

class RelayForms : public ::testing::Test {
protected:
    testsupport::TempDir m_dir;
    testsupport::TempHome m_state_home;
    fs::path home() const { return m_dir.path() / "codex"; }
    settings_store::SettingsStore store() const { return settings_store::SettingsStore(m_dir.path() / "state" / "settings.json"); }
    std::string config() const { return read_file(home() / "config.toml"); }

    // Switches from `from` to `to` among `s`'s profiles, as the command does.
    tessalo::Result<relay_switch::SwitchResult> switch_to(BackendSettings& s, const std::string& from, const std::string& to) {
        s.active_relay_id = to;
        auto r = relay_switch::switch_relay_profile_in_home(store(), home(), s, from);
        if (r) s = r->settings;
        return r;
    }

    void run_generated(int cases, const forms::MeaningShapes& shapes, bool ends = false);
};

std::optional<std::string> root_string(std::string_view text, std::string_view key) {
    auto doc = toml_edit::Document::parse(text, true);
    if (!doc) return std::nullopt;
    return doc->root().get_string(key);
}

TEST_F(RelayForms, ShapesUsersReportedKeepEveryKey) {
    struct Case {
        const char* name;
        std::string live;
        std::string profile;
        std::vector<std::string> kept;  // texts the written file must hold
    };
    const std::vector<Case> cases = {
        {"a dotted server and its sub-table in the profile: root keys stay at the root",
         "approval_policy = \"never\"\n",
         "mcp_servers.docs.command = \"npx\"\nmodel_provider = \"relay\"\nmodel = \"m\"\n\n[mcp_servers.docs.env]\n"
         "TOKEN = \"t\"\n\n[model_providers.relay]\nbase_url = \"https://relay.example/v1\"\n"
         "experimental_bearer_token = \"k\"\n",
         {"approval_policy = \"never\"", "TOKEN = \"t\""}},
        {"the user's [features] against the profile's dotted key",
         "[features]\nweb_search_request = true\n",
         "model_provider = \"relay\"\nfeatures.rmcp_client = true\n[model_providers.relay]\nbase_url = \"https://relay.example/v1\"\n",
         {"web_search_request = true", "rmcp_client = true"}},
        {"the user's dotted key against the profile's [tui]",
         "tui.notifications = true\n",
         "model_provider = \"relay\"\n[tui]\nshow_tooltips = false\n[model_providers.relay]\nbase_url = \"https://relay.example/v1\"\n",
         {"tui.notifications = true", "tui.show_tooltips = false"}},
        {"the user's inline [tui] against the profile's [tui]",
         "tui = { animations = false, notifications = true }\n",
         "model_provider = \"relay\"\n[tui]\nshow_tooltips = false\n[model_providers.relay]\nbase_url = \"https://relay.example/v1\"\n",
         {"tui = { animations = false, notifications = true, show_tooltips = false }"}},
        {"inline shell_environment_policy and history against their tables",
         "shell_environment_policy = { inherit = \"core\" }\n\n[history]\npersistence = \"none\"\n",
         "model_provider = \"relay\"\nhistory.max_bytes = 1000\n[shell_environment_policy]\nexclude = [\"AWS_*\"]\n"
         "[model_providers.relay]\nbase_url = \"https://relay.example/v1\"\n",
         {"inherit = \"core\"", "exclude = [\"AWS_*\"]", "persistence = \"none\"", "max_bytes = 1000"}},
        {"an escaped project key is the same project",
         "[projects.\"/home/me/caf\\u00e9\"]\ntrust_level = \"trusted\"\n",
         "model_provider = \"relay\"\n[projects.\"/home/me/café\"]\ntrust_level = \"trusted\"\n"
         "[model_providers.relay]\nbase_url = \"https://relay.example/v1\"\n",
         {"[projects.\"/home/me/caf\\u00e9\"]"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home());
        fs::remove_all(m_state_home.state_dir());  // no base: each case is a first write
        write_file(home() / "config.toml", c.live);
        BackendSettings s;
        s.relay_profiles = {profile("relay", c.profile, RelayMode::pure_api)};
        s.relay_profiles[0].auth_contents = "{\"OPENAI_API_KEY\":\"k\"}";
        auto applied = relay_config::apply_relay_profile_to_home(home(), s.relay_profiles[0], "");
        ASSERT_TRUE(applied) << applied.error().full();
        EXPECT_TRUE(relay_config::check_profile_written(s.relay_profiles[0], *applied))
            << "the written provider is complete:\n" << config();
        const std::string text = config();
        EXPECT_EQ(root_string(text, "model_provider"), "relay") << "a root key stays at the root:\n" << text;
        for (const auto& kept : c.kept) EXPECT_NE(text.find(kept), std::string::npos) << kept << " in\n" << text;
        // Switching to the profile that is live again changes nothing and succeeds.
        auto again = switch_to(s, "", "relay");
        ASSERT_TRUE(again) << again.error().full();
        EXPECT_EQ(config(), text) << "the second write of the same profile writes the same bytes";
    }
}

TEST_F(RelayForms, AUsersChangeSurvivesEveryLaterApplyAndSwitch) {
    // Profile "a" writes an entry, the user changes it in config.toml; every later write
    // (the same profile again and again, a switch to "b", which has the entry too, and back,
    // a clear and back) keeps the user's change.
    struct Case {
        const char* name;
        std::string a_entry;  // in profile a's text
        std::string b_entry;  // in profile b's text
        std::string written;  // the line of a's entry that the user edits
        std::string edited;   // the user's line
    };
    const std::vector<Case> cases = {
        {"a root value", "approval_policy = \"on-request\"\n", "approval_policy = \"on-failure\"\n",
         "approval_policy = \"on-request\"", "approval_policy = \"never\""},
        {"a key of a table", "[tui]\nnotifications = true\n", "[tui]\nnotifications = true\nanimations = true\n",
         "notifications = true", "notifications = false"},
        {"an MCP server", "[mcp_servers.docs]\ncommand = \"docs\"\n", "[mcp_servers.docs]\ncommand = \"docs-b\"\n",
         "command = \"docs\"", "command = \"docs-mine\""},
        {"an array of tables", "[[notify_hooks]]\ncommand = \"hook-a\"\n", "[[notify_hooks]]\ncommand = \"hook-b\"\n",
         "command = \"hook-a\"", "command = \"hook-mine\""},
    };
    auto text_of = [](const std::string& id, const std::string& entry) {
        return "model_provider = \"" + id + "\"\n" + entry + "\n[model_providers." + id + "]\nbase_url = \"https://" + id +
               ".example/v1\"\n";
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home());
        fs::remove_all(m_state_home.state_dir());
        BackendSettings s;
        s.relay_profiles = {profile("a", text_of("a", c.a_entry)), profile("b", text_of("b", c.b_entry)),
                            profile("off", "", RelayMode::official)};
        auto first = switch_to(s, "", "a");
        ASSERT_TRUE(first) << first.error().full();
        std::string text = config();
        const auto at = text.find(c.written);
        ASSERT_NE(at, std::string::npos) << text;
        text.replace(at, c.written.size(), c.edited);
        write_file(home() / "config.toml", text);

        auto kept = [&](const char* step) {
            EXPECT_NE(config().find(c.edited), std::string::npos) << "after " << step << ":\n" << config();
        };
        for (const char* step : {"the second apply", "the third apply", "the fourth apply"}) {
            auto again = relay_config::apply_relay_profile_to_home(home(), s.relay_profiles[0], "");
            ASSERT_TRUE(again) << again.error().full();
            kept(step);
        }
        auto away = switch_to(s, "a", "b");
        ASSERT_TRUE(away) << away.error().full();
        EXPECT_EQ(root_string(config(), "model_provider"), "b");
        kept("the switch to b");
        auto back = switch_to(s, "b", "a");
        ASSERT_TRUE(back) << back.error().full();
        EXPECT_EQ(root_string(config(), "model_provider"), "a");
        kept("the switch back to a");
        // A clear (the switch to the official login) and back.
        auto off = switch_to(s, "a", "off");
        ASSERT_TRUE(off) << off.error().full();
        kept("the clear");
        auto on = switch_to(s, "off", "a");
        ASSERT_TRUE(on) << on.error().full();
        kept("the switch from the clear back to a");
        auto last = relay_config::apply_relay_profile_to_home(home(), s.relay_profiles[0], "");
        ASSERT_TRUE(last) << last.error().full();
        kept("an apply after the switches");
    }
}

TEST_F(RelayForms, AClearKeepsTheBaseSoAUsersChangeSurvivesTheNextApply) {
    // Apply, the user's change, a clear, then the same profile applied again (no switch, so
    // no back-fill carries the change into the profile): the change is still the user's.
    const RelayProfile a = profile("a", "model_provider = \"a\"\napproval_policy = \"on-request\"\n\n"
                                        "[model_providers.a]\nbase_url = \"https://a.example/v1\"\n");
    ASSERT_TRUE(relay_config::apply_relay_profile_to_home(home(), a, ""));
    std::string text = config();
    text.replace(text.find("on-request"), 10, "never");
    write_file(home() / "config.toml", text);
    ASSERT_TRUE(relay_config::apply_relay_profile_to_home(home(), a, ""));
    auto cleared = relay_config::clear_relay_config_to_home(home(), std::nullopt);
    ASSERT_TRUE(cleared) << cleared.error().full();
    ASSERT_TRUE(relay_config::apply_relay_profile_to_home(home(), a, ""));
    EXPECT_EQ(root_string(config(), "approval_policy"), "never") << config();
}

TEST_F(RelayForms, ClearKeepsTheCommentAboveATableItKeeps) {
    write_file(home() / "config.toml",
               "model_provider = \"custom\"\n\n[model_providers.custom]\nbase_url = \"https://x/v1\"\n\n"
               "# Windows 原生沙箱，用管理员权限那种\n[windows]\nsandbox = \"elevated\"\n");
    auto r = relay_config::clear_relay_config_to_home(home(), std::nullopt);
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_EQ(config(), "# Windows 原生沙箱，用管理员权限那种\n[windows]\nsandbox = \"elevated\"\n")
        << "the provider goes; the comment directly above [windows] stays with it";
}

// Generated user files and profile texts, each table in any form (with `ends`, ending in
// comment lines, maybe without a final newline, maybe in CRLF): apply A, then A→B→A→B→A,
// then the user's edits and A applied again and again, B, A; then the user sets the edits
// back or removes them, under A or B, and four switches follow; then a clear. All with the
// real switch: each switch back-fills the profile it leaves, and the checks follow the
// profiles' texts as they are now.
void RelayForms::run_generated(int cases, const forms::MeaningShapes& shapes, bool ends) {
    for (int seed = 1; seed <= cases; ++seed) {
        forms::Choices choices(static_cast<std::uint64_t>(seed));
        forms::Case c = forms::make_case(choices, shapes);
        if (ends) forms::end_texts(c, choices);
        SCOPED_TRACE(testing::Message() << "seed " << seed << "\nuser:\n" << c.user_text << "\na:\n" << c.a_text
                                        << "\nb:\n" << c.b_text);
        ASSERT_TRUE(toml_edit::validate(c.user_text) && toml_edit::validate(c.a_text) && toml_edit::validate(c.b_text))
            << "the generator writes valid TOML";
        fs::remove_all(home());
        fs::remove_all(m_dir.path() / "state");
        fs::remove_all(m_state_home.state_dir());
        write_file(home() / "config.toml", c.user_text);
        write_file(home() / "auth.json", "{\"auth_mode\":\"chatgpt\",\"tokens\":{\"refresh_token\":\"r\"}}");
        BackendSettings s;
        s.relay_profiles = {profile("a", c.a_text), profile("b", c.b_text), profile("off", "", RelayMode::official)};
        std::string from;
        // A switch (or, to the live profile, an apply), and the checks of the file it wrote.
        auto step = [&](const std::string& to, const std::string& when) {
            if (to == from) {
                const auto live = std::find_if(s.relay_profiles.begin(), s.relay_profiles.end(),
                                               [&](const RelayProfile& p) { return p.id == to; });
                ASSERT_NE(live, s.relay_profiles.end());
                auto again = relay_config::apply_relay_profile_to_home(home(), *live, "");
                ASSERT_TRUE(again) << "apply " << to << " " << when << ": " << again.error().full();
            } else {
                auto r = switch_to(s, from, to);
                ASSERT_TRUE(r) << "switch to " << to << " " << when << ": " << r.error().full();
            }
            for (const auto& p : s.relay_profiles) {
                if (p.id == "a") c.a_text = p.config_contents;
                if (p.id == "b") c.b_text = p.config_contents;
            }
            const std::string text = config();
            EXPECT_EQ(forms::check_written(text, c, to), "") << when << ", " << to << ":\n" << text;
            // The check after a write reads the provider as Codex does, in whatever form it is.
            EXPECT_TRUE(relay_config::relay_config_status_from_home(home()).configured) << when << ", " << to << ":\n" << text;
            from = to;
        };
        std::vector<std::string> texts;
        for (const std::string to : {"a", "b", "a", "b", "a"}) {
            ASSERT_NO_FATAL_FAILURE(step(to, "the first switches"));
            texts.push_back(config());
        }
        EXPECT_EQ(texts[3], texts[1]) << "the second cycle writes B's text as the first did";
        EXPECT_EQ(texts[4], texts[2]) << "the second cycle writes A's text as the first did";
        write_file(home() / "config.toml", forms::user_edit(config(), c, "a", choices));
        for (const std::string to : {"a", "a", "a", "b", "a"}) ASSERT_NO_FATAL_FAILURE(step(to, "after the user's edit"));
        // Both profiles took the edit by their back-fills; the user now sets it back or removes
        // it, under A or under B.
        const std::string under = choices.chance(2) ? "a" : "b";
        const std::string other = under == "a" ? "b" : "a";
        if (under != from) {
            ASSERT_NO_FATAL_FAILURE(step(under, "after the user's edit"));
        }
        write_file(home() / "config.toml", forms::user_set_back(config(), c, under, choices));
        texts.clear();
        for (const std::string& to : {other, under, other, under}) {
            ASSERT_NO_FATAL_FAILURE(step(to, "after the set-back under " + under));
            texts.push_back(config());
        }
        EXPECT_EQ(texts[2], texts[0]) << "after the set-back, the second cycle writes " << other << "'s text as the first did";
        EXPECT_EQ(texts[3], texts[1]) << "after the set-back, the second cycle writes " << under << "'s text as the first did";
        auto cleared = switch_to(s, from, "off");
        ASSERT_TRUE(cleared) << cleared.error().full();
        EXPECT_EQ(forms::check_written(config(), c, std::nullopt), "") << "after the clear:\n" << config();
    }
}

TEST_F(RelayForms, GeneratedFilesKeepEveryKeyAndSettleAfterOneCycle) { run_generated(24, {}); }

// The same with comments after root values, the provider table in each of its forms and
// multi-line strings that hold "key = value" lines: nothing is read or removed by its line.
TEST_F(RelayForms, GeneratedShapesAreReadByTheirMeaning) { run_generated(24, forms::MeaningShapes::all()); }

// The same with files that end as people leave them: comment lines after the root keys or
// at the end (a key commented out), no final newline, CRLF; the profile texts sometimes too.
TEST_F(RelayForms, GeneratedFileEndsStayAsTheyAre) {
    run_generated(12, {}, true);
    run_generated(12, forms::MeaningShapes::all(), true);
}

}  // namespace
