// The profile switch: order of its steps, and what a failed switch puts back.

#include "tessalo/core/relay_switch/relay_switch.hpp"

#include <gtest/gtest.h>

#include "tessalo/core/relay_config/profile_catalog.hpp"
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
        RelayProfile p;
        p.id = id;
        p.name = id;
        p.relay_mode = mode;
        p.use_common_config = false;
        p.config_contents = std::move(config);
        p.auth_contents = std::move(auth);
        return p;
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
    live("model_provider = \"a\"\n[model_providers.a]\nbase_url = \"https://a-edited\"\nexperimental_bearer_token = \"ka\"\n",
         "{\"auth_mode\":\"chatgpt\",\"tokens\":{\"refresh_token\":\"r\"}}");
    auto r = relay_switch::switch_relay_profile_in_home(store(), home(), two_profiles("b"), "a");
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_TRUE(r->configured);
    EXPECT_TRUE(r->backup_path.has_value());
    EXPECT_NE(r->settings.relay_profiles[0].config_contents.find("https://a-edited"), std::string::npos)
        << "the left profile took the live edit";
    EXPECT_NE(read_file(home() / "config.toml").find("https://b"), std::string::npos);
    EXPECT_TRUE(fs::exists(home() / "model-catalogs" / "b.json"));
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

}  // namespace
