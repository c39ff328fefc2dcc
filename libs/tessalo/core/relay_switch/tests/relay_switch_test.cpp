// The profile switch: order of its steps, and what a failed switch puts back.

#include "tessalo/core/relay_switch/relay_switch.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "tessalo/core/json/json.hpp"
#include "tessalo/core/relay_config/live_commit.hpp"
#include "tessalo/core/relay_config/live_writer.hpp"
#include "tessalo/core/relay_config/profile_apply.hpp"
#include "tessalo/core/relay_config/profile_catalog.hpp"
#include "tessalo/core/relay_config/profile_storage.hpp"
#include "tessalo/core/relay_config/relay_status.hpp"
#include "support/relay_profiles.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using settings::BackendSettings;
using settings::RelayMode;
using settings::RelayProfile;
using testsupport::read_file;
using testsupport::write_file;

class RelaySwitchTest : public ::testing::Test {
protected:
    testsupport::TempDir m_dir;
    testsupport::TempHome m_state_home;  // the manager's state folder (bases, journals) stays private
    fs::path home() const { return m_dir.path() / "codex"; }
    fs::path settings_path() const { return m_dir.path() / "state" / "settings.json"; }
    settings_store::SettingsStore store() const { return settings_store::SettingsStore(settings_path()); }

    static RelayProfile relay(std::string id, RelayMode mode, std::string config, std::string auth) {
        return testsupport::relay_profile(std::move(id), mode, std::move(config), std::move(auth));
    }
    static BackendSettings two_profiles(std::string active) {
        BackendSettings s;
        auto a = relay("a", RelayMode::mixed_api,
                       "model_provider = \"a\"\n[model_providers.a]\nbase_url = \"https://a\"\nexperimental_bearer_token = \"ka\"\n",
                       "{\"auth_mode\":\"chatgpt\",\"tokens\":{\"refresh_token\":\"r\"}}");
        auto b = relay("b", RelayMode::mixed_api,
                       "model_provider = \"b\"\nmodel = \"m\"\n[model_providers.b]\nbase_url = \"https://b\"\n"
                       "experimental_bearer_token = \"kb\"\n",
                       "{\"auth_mode\":\"chatgpt\",\"tokens\":{\"refresh_token\":\"r\"}}");
        b.model_list = "m[200k]";
        s.relay_profiles = {a, b};
        s.active_relay_id = std::move(active);
        return s;
    }
    void live(std::string_view config, std::string_view auth) {
        write_file(home() / "config.toml", config);
        write_file(home() / "auth.json", auth);
    }
};

TEST_F(RelaySwitchTest, BackfillsTheLeftProfileThenWritesTheNewOne) {
    // a's own pair, written by the manager, then edited by the user.
    ASSERT_TRUE(relay_switch::switch_relay_profile_in_home(store(), home(), two_profiles("a"), ""));
    std::string config = read_file(home() / "config.toml");
    const auto at = config.find("https://a\"");
    ASSERT_NE(at, std::string::npos) << config;
    config.replace(at, 9, "https://a-edited");
    write_file(home() / "config.toml", config);
    auto r = relay_switch::switch_relay_profile_in_home(store(), home(), two_profiles("b"), "a");
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_TRUE(r->configured);
    EXPECT_TRUE(r->backup_path.has_value());
    EXPECT_NE(r->settings.relay_profiles[0].config_contents.find("https://a-edited"), std::string::npos)
        << "the left profile took the live edit";
    EXPECT_NE(read_file(home() / "config.toml").find("https://b"), std::string::npos);
    EXPECT_TRUE(fs::exists(home() / "model-catalogs" / "b.json"));
}

// The profile left is back-filled only from its own pair: the one the manager last wrote
// for it, with its provider still the live one. Any other pair leaves it as stored (its
// provider and key never become the user's, nor the user's key its own), and the switch goes on.
TEST_F(RelaySwitchTest, BackfillsTheLeftProfileOnlyFromItsOwnPair) {
    // The user's own relay, in dotted keys, with the user's own key.
    const std::string user_config =
        "model_provider = \"myrelay\"\nmodel_providers.myrelay.name = \"mine\"\n"
        "model_providers.myrelay.base_url = \"https://api.relay-example.cn/v1\"\n";
    const std::string user_auth = R"({"OPENAI_API_KEY":"sk-user"})";
    const std::string project = "\n[projects.\"/work/site\"]\ntrust_level = \"trusted\"\n";
    auto settings_on = [&](std::string active) {
        auto s = two_profiles(std::move(active));
        s.relay_profiles.push_back(testsupport::named_relay_profile("c"));
        return s;
    };
    auto switch_to = [&](std::string target, std::string previous) {
        auto r = relay_switch::switch_relay_profile_in_home(store(), home(), settings_on(std::move(target)), previous);
        EXPECT_TRUE(r) << r.error().full();
    };
    const struct {
        const char* name;
        std::function<void()> before;  // leaves the settings naming a
        bool backfilled;
    } cases[] = {
        {"saved with a active, a never written",
         [&] {
             live(user_config, user_auth);
             ASSERT_TRUE(store().save(settings_on("a")));
         },
         false},
        {"a written, then Codex trusted a project",
         [&] {
             live(user_config, user_auth);
             switch_to("a", "");
             write_file(home() / "config.toml", read_file(home() / "config.toml") + project);
         },
         true},
        {"a written, then the user put their own relay live",
         [&] {
             switch_to("a", "");
             live(user_config, user_auth);
         },
         false},
        {"an apply of a failed and put the user's pair back",
         [&] {
             live(user_config, user_auth);
             ASSERT_TRUE(store().save(settings_on("a")));
             const auto config = read_file(home() / "config.toml");
             const auto auth = read_file(home() / "auth.json");
             {
                 relay_config::LiveBaseProfile written_for(home(), std::string("a"));
                 ASSERT_TRUE(relay_config::apply_relay_profile_to_home(home(), settings_on("a").relay_profiles[0], ""));
             }
             ASSERT_TRUE(relay_config::restore_live_pair(home(), config, auth, std::nullopt));
         },
         false},
        {"c written, then the settings saved with a active",
         [&] {
             live(user_config, user_auth);
             switch_to("c", "");
             ASSERT_TRUE(store().save(settings_on("a")));
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_dir.path());
        fs::remove_all(m_state_home.state_dir() / "codex-live");
        c.before();
        const auto stored = store().load();
        ASSERT_TRUE(stored);
        const RelayProfile a_before = stored->relay_profiles[0];

        auto r = relay_switch::switch_relay_profile_in_home(store(), home(), settings_on("b"), "a");
        ASSERT_TRUE(r) << r.error().full();
        EXPECT_NE(read_file(home() / "config.toml").find("https://b\""), std::string::npos) << "the switch went on";
        const RelayProfile& a = r->settings.relay_profiles[0];
        EXPECT_EQ(a.config_contents.find("myrelay"), std::string::npos) << a.config_contents;
        EXPECT_EQ(a.auth_contents.find("sk-user"), std::string::npos) << a.auth_contents;
        if (c.backfilled) {
            EXPECT_NE(a.config_contents.find("/work/site"), std::string::npos) << "Codex's project came back: " << a.config_contents;
            EXPECT_NE(a.config_contents.find("\"ka\""), std::string::npos) << a.config_contents;
        } else {
            EXPECT_EQ(a.config_contents, a_before.config_contents);
            EXPECT_EQ(a.auth_contents, a_before.auth_contents);
            EXPECT_EQ(a.relay_mode, a_before.relay_mode);
            EXPECT_EQ(a.api_key, a_before.api_key);
        }
    }
}

TEST_F(RelaySwitchTest, FailuresBeforeSavingChangeNothing) {
    auto off = two_profiles("b");
    off.relay_profiles_enabled = false;
    EXPECT_EQ(relay_switch::switch_relay_profile_in_home(store(), home(), off, "a").error().message(),
              "供应商配置总开关已关闭，未写入 config.toml / auth.json。");
    EXPECT_EQ(relay_switch::switch_relay_profile_in_home(store(), home(), two_profiles("b"), "gone").error().message(),
              "当前供应商已不在配置列表中，已停止切换以避免覆盖用户改动。");
    EXPECT_FALSE(fs::exists(settings_path()));

    fs::create_directories(settings_path());  // a folder where the file should be: unreadable
    auto unreadable = relay_switch::switch_relay_profile_in_home(store(), home(), two_profiles("b"), "");
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().message(), "读取供应商设置失败");
    EXPECT_FALSE(fs::exists(home() / "config.toml"));
}

TEST_F(RelaySwitchTest, FailedWritePutsSettingsAndCatalogBack) {
    const std::string config = "model_provider = \"a\"\n[model_providers.a]\nbase_url = \"https://a\"\n";
    const std::string auth = "{\"auth_mode\":\"chatgpt\",\"tokens\":{\"refresh_token\":\"r\"}}";
    const fs::path catalog = home() / relay_config::profile_catalog_file("b");
    struct Case {
        const char* name;
        std::optional<std::string> settings_bytes;
        std::optional<std::string> catalog_bytes;
    } cases[] = {
        {"malformed settings get their bytes back", std::string("{\"relayProfiles\": [ not json"), std::string("{\"old\":1}")},
        {"a missing settings file is missing again, a new catalog is removed", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        fs::remove_all(m_dir.path());
        live(config, auth);
        if (c.settings_bytes) write_file(settings_path(), *c.settings_bytes);
        if (c.catalog_bytes) write_file(catalog, *c.catalog_bytes);
        // The backup folder's place is taken by a file: the live write fails after the
        // catalog file of the new profile has been written.
        write_file(home() / "backups", "not a folder");

        auto r = relay_switch::switch_relay_profile_in_home(store(), home(), two_profiles("b"), "a");
        ASSERT_FALSE(r) << c.name;
        if (c.settings_bytes) EXPECT_EQ(read_file(settings_path()), *c.settings_bytes) << c.name;
        else EXPECT_FALSE(fs::exists(settings_path())) << c.name;
        if (c.catalog_bytes) EXPECT_EQ(read_file(catalog), *c.catalog_bytes) << c.name;
        else EXPECT_FALSE(fs::exists(catalog)) << c.name;
        EXPECT_EQ(read_file(home() / "config.toml"), config) << c.name;
        EXPECT_EQ(read_file(home() / "auth.json"), auth) << c.name;
    }
}

TEST_F(RelaySwitchTest, FailedPureApiCheckPutsTheLiveFilesBack) {
    const std::string config = "model = \"before\"\n";
    live(config, "{\"auth_mode\":\"chatgpt\",\"tokens\":{\"refresh_token\":\"r\"}}");
    auto s = two_profiles("p");
    s.relay_profiles.push_back(relay("p", RelayMode::pure_api, "model_provider = \"custom\"\n", ""));
    auto saved = store().save(two_profiles("a"));
    ASSERT_TRUE(saved);
    const std::string settings_before = read_file(settings_path());

    auto r = relay_switch::switch_relay_profile_in_home(store(), home(), s, "");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "纯 API 配置写入后未检测到完整 custom provider，请检查 config.toml 和供应商 API Key。");
    EXPECT_EQ(read_file(settings_path()), settings_before);
    EXPECT_EQ(read_file(home() / "config.toml"), config);
    EXPECT_EQ(read_file(home() / "auth.json"), "{\"auth_mode\":\"chatgpt\",\"tokens\":{\"refresh_token\":\"r\"}}");
}

TEST_F(RelaySwitchTest, RefusedProfiles) {
    auto blank = two_profiles("c");
    blank.relay_profiles.push_back(relay("c", RelayMode::mixed_api, " ", "{}"));
    blank.relay_profiles.back().name = " ";
    EXPECT_EQ(relay_switch::switch_relay_profile_in_home(store(), home(), blank, "").error().message(),
              "供应商「c」缺少独立 config.toml，已停止切换，避免继续显示上一套配置文件。");
    EXPECT_FALSE(fs::exists(settings_path())) << "the settings file that was missing is missing again";

    auto mix = two_profiles("o");
    mix.relay_profiles.push_back(relay("o", RelayMode::official, "model_provider = \"o\"\n", "{\"OPENAI_API_KEY\":\"sk\"}"));
    mix.relay_profiles.back().official_mix_api_key = true;
    auto r = relay_switch::switch_relay_profile_in_home(store(), home(), mix, "");
    ASSERT_TRUE(r) << "the stored form of an official mixed profile has lost the key before the check: "
                   << r.error().full();
    EXPECT_EQ(read_file(home() / "auth.json"), "{}")
        << "an auth.json that held only the key is written as the empty object, never as an empty file";
}

// One rule decides whether auth.json holds a ChatGPT login, as Codex reads it: tokens with a
// non-blank secret, and `auth_mode` "chatgpt" in any case, or absent (or null) with no
// non-blank API key beside them. Each case goes through the three places that read it: the
// login status, the official profile's normalisation, and a switch from the official profile
// to a relay and back, after which the login's tokens (and a key Codex goes by beside them)
// are what they were.
TEST_F(RelaySwitchTest, ChatGptLoginRuleThroughStatusNormalisationAndSwitchBack) {
    const std::string tokens =
        R"({"id_token":"h.eyJlbWFpbCI6Im1lQGV4YW1wbGUuY29tIn0.s","access_token":"at-1","refresh_token":"rt-1","account_id":"acc-1"})";
    auto with_mode = [&](std::string_view mode) {
        return std::string(R"({"auth_mode":)") + std::string(mode) + R"(,"tokens":)" + tokens + "}";
    };
    // What the official profile stores of the file.
    enum class Kept { nothing, login, whole };
    struct Case {
        const char* name;
        std::string auth;
        bool login;
        Kept kept;
    } cases[] = {
        // The file Codex writes for a ChatGPT login in several versions: no auth_mode at all.
        {"auth_mode absent", R"({"OPENAI_API_KEY":null,"tokens":)" + tokens + R"(,"last_refresh":"2026-12-01T00:00:00Z"})",
         true, Kept::login},
        {"auth_mode \"chatgpt\"", with_mode("\"chatgpt\""), true, Kept::login},
        {"auth_mode \"ChatGPT\"", with_mode("\"ChatGPT\""), true, Kept::login},
        {"auth_mode absent, refresh token only", R"({"tokens":{"refresh_token":"rt-only"}})", true, Kept::login},
        // Codex goes by the key (seen with 0.169: "API key configured"); key and tokens both stay.
        {"auth_mode \"apikey\"", R"({"auth_mode":"apikey","OPENAI_API_KEY":"sk-user","tokens":)" + tokens + "}", false,
         Kept::whole},
        {"auth_mode absent, key and tokens", R"({"OPENAI_API_KEY":"sk-user","tokens":)" + tokens + "}", false, Kept::whole},
        {"auth_mode null, key and tokens", R"({"auth_mode":null,"OPENAI_API_KEY":"sk-user","tokens":)" + tokens + "}", false,
         Kept::whole},
        {"auth_mode absent, blank key and tokens", R"({"OPENAI_API_KEY":" ","tokens":)" + tokens + "}", true, Kept::login},
        {"auth_mode of another name", with_mode("\"chatgpt-team\""), false, Kept::nothing},
        {"auth_mode empty", with_mode("\"\""), false, Kept::nothing},
        // Codex reads a null mode as an absent one (seen with 0.169: "Logged in using ChatGPT").
        {"auth_mode null", with_mode("null"), true, Kept::login},
        {"auth_mode absent, no tokens", R"({"OPENAI_API_KEY":null,"last_refresh":"2026-12-01T00:00:00Z"})", false,
         Kept::nothing},
        {"auth_mode absent, blank tokens", R"({"tokens":{"id_token":" ","access_token":"","refresh_token":null}})", false,
         Kept::nothing},
        {"auth_mode \"chatgpt\", no tokens", R"({"auth_mode":"chatgpt"})", false, Kept::nothing},
        // Codex's `login status` calls this a ChatGPT login too, but with no token there is
        // nothing to sign in with (its doctor reports the credentials as incomplete).
        {"the empty object", "{}", false, Kept::nothing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_dir.path());
        const auto before = json::parse_strict(c.auth);
        ASSERT_TRUE(before) << "the case's own auth.json must be JSON";

        // The login status, which also decides whether the pure-API apply may write.
        live("model = \"m\"\n", c.auth);
        EXPECT_EQ(relay_config::chatgpt_auth_status_from_home(home()).authenticated, c.login) << "login status";
        EXPECT_EQ(relay_config::relay_status_from_home(home()).authenticated, c.login) << "relay status";

        // The official profile's normalisation keeps a login (without a key Codex ignores), or
        // a key Codex goes by with the tokens beside it, and nothing else.
        auto official = relay("official", RelayMode::official, "", c.auth);
        auto normalised = official;
        ASSERT_TRUE(relay_config::normalize_relay_profile_for_storage(normalised));
        EXPECT_EQ(!normalised.auth_contents.empty(), c.kept != Kept::nothing)
            << "normalised auth text: " << normalised.auth_contents;
        if (c.kept == Kept::login) {
            auto kept = json::parse_strict(normalised.auth_contents);
            ASSERT_TRUE(kept) << normalised.auth_contents;
            EXPECT_EQ(kept->at("tokens"), before->at("tokens")) << "the stored login keeps its tokens";
            EXPECT_FALSE(kept->contains("OPENAI_API_KEY")) << "an official ChatGPT login stores no API key";
        } else if (c.kept == Kept::whole) {
            EXPECT_EQ(normalised.auth_contents, c.auth) << "neither the key nor the tokens are dropped";
        }

        // Official -> relay -> official. The relay writes its own auth.json, so what comes back
        // is the official profile's back-filled copy of the login, not a leftover live file.
        auto relay_profile = relay("relay", RelayMode::mixed_api,
                                   "model_provider = \"relay\"\n[model_providers.relay]\nbase_url = \"https://relay.example\"\n"
                                   "experimental_bearer_token = \"key-relay\"\n",
                                   R"({"OPENAI_API_KEY":"sk-relay"})");
        BackendSettings s;
        s.relay_profiles = {relay("official", RelayMode::official, "", ""), relay_profile};
        s.active_relay_id = "official";
        ASSERT_TRUE(store().save(s));
        auto to_relay = s;
        to_relay.active_relay_id = "relay";
        auto first = relay_switch::switch_relay_profile_in_home(store(), home(), to_relay, "official");
        ASSERT_TRUE(first) << first.error().full();
        auto back = first->settings;
        back.active_relay_id = "official";
        auto second = relay_switch::switch_relay_profile_in_home(store(), home(), back, "relay");
        ASSERT_TRUE(second) << second.error().full();

        EXPECT_EQ(relay_config::chatgpt_auth_status_from_home(home()).authenticated, c.login)
            << "login status back on the official profile; auth.json is " << read_file(home() / "auth.json");
        if (c.kept != Kept::nothing) {
            auto after = json::parse_strict(read_file(home() / "auth.json"));
            ASSERT_TRUE(after) << read_file(home() / "auth.json");
            EXPECT_EQ(json::write_compact(after->at("tokens")), json::write_compact(before->at("tokens")))
                << "a refresh token is single-use: the one Codex holds must come back, byte for byte";
            if (c.kept == Kept::login)
                EXPECT_FALSE(after->contains("OPENAI_API_KEY")) << "the relay's key leaves with the relay";
            else
                EXPECT_EQ(after->value("OPENAI_API_KEY", ""), "sk-user") << "the user's own key comes back";
        }
    }
}

}  // namespace
