#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "tessalo/core/account_lock/account_lock.hpp"
#include "manager/commands/settings_commands.hpp"
#include "tessalo/platform/proc.hpp"
#include "tessalo/core/settings_store/settings_store.hpp"
#include "support/temp_home.hpp"
#include "support/write_fault.hpp"

namespace {

namespace fs = std::filesystem;
using settings::BackendSettings;
using testsupport::read_file;
using testsupport::write_file;

class SettingsCommands : public ::testing::Test {
protected:
    testsupport::TempHome home;
    fs::path settings_path() const { return home.state_dir() / "settings.json"; }

    static BackendSettings settings_of(const commands::CommandResult& r) {
        auto s = BackendSettings::from_json(r.payload.at("settings"));
        EXPECT_TRUE(s) << (s ? "" : s.error().full());
        return s ? *s : BackendSettings{};
    }
};

TEST_F(SettingsCommands, LoadWithoutFileAnswersDefaultsAndCreatesNothing) {
    auto r = commands::load_settings();
    EXPECT_EQ(r.status, "ok");
    EXPECT_EQ(r.message, "设置已加载。");
    EXPECT_EQ(settings_of(r), BackendSettings::defaults());
    auto text = commands::to_answer(r);
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->starts_with(R"({"status":"ok","message":"设置已加载。","settings":{"codexAppPath":"",)"));
    const auto exe = platform::current_exe();
    ASSERT_TRUE(exe);
    EXPECT_NE(text->find(R"(,"settings_path":")" + settings_path().string() +
                         R"(","user_scripts":{"enabled":true,"builtin_dir":")" + (exe->parent_path() / "user_scripts").string() +
                         R"(","user_dir":")" + (home.home() / ".config" / "Tessalo" / "user_scripts").string() +
                         R"(","scripts":[]}})"),
              std::string::npos)
        << "the inventory of the user scripts beside the executable and under the configuration base: " << *text;
    EXPECT_FALSE(fs::exists(home.state_dir()));
}

TEST_F(SettingsCommands, SaveCleansUpThenLoadRoundTrips) {
    BackendSettings s;
    s.relay_common_config_contents =
        "model = \"not shared\"\napproval_policy = \"never\"\n[mcp_servers.x]\ncommand = \"npx\"\n[features]\nweb = true\n";
    settings::RelayProfile uses = settings::RelayProfile::defaults();
    uses.id = "uses";
    uses.relay_mode = settings::RelayMode::mixed_api;
    uses.config_contents = "model_provider = \"custom\"\n[mcp_servers.x]\ncommand = \"npx\"\n[own]\nk = 1\n";
    settings::RelayProfile own = uses;
    own.id = "own";
    own.use_common_config = false;
    s.relay_profiles = {uses, own};
    s.provider_sync_saved_providers = {" b", "a", "a", ""};
    s.provider_sync_last_selected_provider = "  openai ";

    auto saved = commands::save_settings(s);
    ASSERT_EQ(saved.status, "ok") << saved.message;
    EXPECT_EQ(saved.message, "设置已保存。");
    auto stored = settings_of(saved);
    EXPECT_EQ(stored.relay_common_config_contents, "approval_policy = \"never\"\n[features]\nweb = true\n")
        << "provider keys sanitised away, the MCP table moved out";
    EXPECT_EQ(stored.relay_context_config_contents, "[mcp_servers.x]\ncommand = \"npx\"\n");
    ASSERT_EQ(stored.relay_profiles.size(), 2u);
    EXPECT_EQ(stored.relay_profiles[0].config_contents.find("[mcp_servers.x]"), std::string::npos)
        << "stripped from the profile that uses the common configuration";
    EXPECT_NE(stored.relay_profiles[0].config_contents.find("[own]"), std::string::npos);
    EXPECT_NE(stored.relay_profiles[1].config_contents.find("[mcp_servers.x]"), std::string::npos)
        << "kept by the profile that does not use it";
    EXPECT_EQ(stored.provider_sync_saved_providers, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(stored.provider_sync_last_selected_provider, "openai");

    auto loaded = commands::load_settings();
    ASSERT_EQ(loaded.status, "ok");
    EXPECT_EQ(settings_of(loaded), stored) << "what was saved loads back unchanged";
    auto again = commands::save_settings(stored);
    EXPECT_EQ(settings_of(again), stored) << "saving the stored settings again changes nothing";
}

TEST_F(SettingsCommands, CodexAppPathThatNamesNoAppIsStoredAsGiven) {
    fs::create_directories(home.home() / "NotCodex.app" / "Contents" / "MacOS");
    for (std::string given : {std::string(""), std::string(" /missing/Codex.app "),
                              (home.home() / "NotCodex.app" / "Contents" / "MacOS" / "Codex").string(),
                              (home.home() / "NotCodex.app").string()}) {
        BackendSettings s;
        s.codex_app_path = given;
        auto r = commands::save_settings(s);
        ASSERT_EQ(r.status, "ok") << r.message;
        EXPECT_EQ(settings_of(r).codex_app_path, given) << "neither trimmed nor cleared";
    }
}

TEST_F(SettingsCommands, FailedSaveAnswersTheErrorAndKeepsTheOldFile) {
    ASSERT_EQ(commands::save_settings(BackendSettings::defaults()).status, "ok");
    const std::string before = read_file(settings_path());
    // Every save has a temporary file of its own: ".settings.json.<12 hex digits>.tmp".
    const std::regex temp_name("\\.settings\\.json\\.[0-9a-f]{12}\\.tmp");
    auto temp_in = [&](const std::string& message, const std::string& prefix) {
        EXPECT_TRUE(message.starts_with(prefix)) << message;
        return fs::path(message.substr(std::min(prefix.size(), message.size())));
    };
    BackendSettings s;
    s.codex_app_path = "/elsewhere";
    commands::CommandResult r;
    {
        testsupport::WriteFault fault(testsupport::WriteFault::fail_named("settings.json", tessalo::WriteStep::create_temp, EACCES));
        r = commands::save_settings(s);
    }
    EXPECT_EQ(r.status, "failed");
    auto temp = temp_in(r.message, "保存设置失败：failed to write temp file ");
    EXPECT_EQ(temp.parent_path(), settings_path().parent_path());
    EXPECT_TRUE(std::regex_match(temp.filename().string(), temp_name)) << temp;
    EXPECT_EQ(settings_of(r).codex_app_path, "/elsewhere") << "the payload carries the cleaned settings";
    EXPECT_EQ(read_file(settings_path()), before);

    fs::remove(settings_path());
    fs::create_directories(settings_path() / "inner");  // a folder where the file should be
    r = commands::save_settings(s);
    EXPECT_EQ(r.status, "failed");
    temp = temp_in(r.message, "保存设置失败：failed to replace " + settings_path().string() + " with ");
    EXPECT_TRUE(std::regex_match(temp.filename().string(), temp_name)) << temp;
    EXPECT_FALSE(fs::exists(temp)) << "a failed rename removes its temporary file";
    EXPECT_TRUE(fs::is_directory(settings_path() / "inner"));
}

TEST_F(SettingsCommands, UnreadableFileAnswersFailedWithDefaults) {
    fs::create_directories(settings_path());
    auto r = commands::load_settings();
    EXPECT_EQ(r.status, "failed");
    EXPECT_EQ(r.message, "设置读取失败：failed to read settings " + settings_path().string());
    EXPECT_EQ(settings_of(r), BackendSettings::defaults());
    auto overlay = commands::reset_image_overlay_settings();
    EXPECT_EQ(overlay.status, "failed") << "the user's other settings in an unreadable file are not overwritten";
    EXPECT_TRUE(overlay.message.starts_with("重置图片覆盖层失败：failed to read settings "));
}

TEST_F(SettingsCommands, ResetWithoutAccountClearsNothingAndSucceeds) {
    BackendSettings s;
    s.codex_app_path = "/x";
    ASSERT_EQ(commands::save_settings(s).status, "ok");
    auto r = commands::reset_settings();
    EXPECT_EQ(r.status, "ok") << r.message;
    EXPECT_EQ(r.message, "设置已重置为默认值，Pellory连接凭据已清除。");
    EXPECT_EQ(settings_of(r).codex_app_path, "");
}

TEST_F(SettingsCommands, ResetReportsAKeyThatCouldNotBeCleared) {
    auto previous = commands::set_clear_cloud_api_key([] { return tessalo::Result<void>(tessalo::fail("凭据文件无法删除")); });
    auto r = commands::reset_settings();
    commands::set_clear_cloud_api_key(previous);
    EXPECT_EQ(r.status, "failed") << "a key that stays stored is not reported as cleared";
    EXPECT_EQ(r.message, "重置设置失败：凭据文件无法删除");
    EXPECT_EQ(settings_of(r), settings_store::normalize_settings_config_sections(BackendSettings::defaults()))
        << "the settings themselves were reset";
}

TEST_F(SettingsCommands, ResetWaitsForTheAccountLock) {
    std::atomic<bool> done{false};
    auto guard = account_lock::lock_macos_account();
    std::thread reset([&] {
        (void)commands::reset_settings();
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(done) << "the key is cleared under ASSISTANT_ACCOUNT_LOCK, like the sign-out";
    guard.release();
    reset.join();
    EXPECT_TRUE(done);
}

TEST_F(SettingsCommands, AProfileThatCannotBeNormalisedIsLoggedAndStillSaved) {
    BackendSettings s;
    settings::RelayProfile broken = settings::RelayProfile::defaults();
    broken.id = "b1";
    broken.name = "坏配置";
    broken.relay_mode = settings::RelayMode::pure_api;
    broken.config_contents = "model = \n";
    s.relay_profiles = {broken};
    auto r = commands::save_settings(s);
    ASSERT_EQ(r.status, "ok") << r.message;
    EXPECT_EQ(settings_of(r).relay_profiles.at(0).config_contents, "model = \n") << "kept as the user wrote it";
    std::string log = read_file(home.state_dir() / "tessalo.log");
    std::size_t lines = 0;
    for (char c : log) lines += c == '\n';
    EXPECT_EQ(lines, 1u) << log;
    EXPECT_NE(log.find(R"("event":"manager.normalize_relay_profile_for_storage.failed","detail":{"profileId":"b1","profileName":"坏配置","error":"config.toml TOML 解析失败：)"),
              std::string::npos)
        << log;
}

TEST_F(SettingsCommands, ResetImageOverlayKeepsEverythingElse) {
    BackendSettings s;
    s.codex_app_image_overlay_enabled = true;
    s.codex_app_image_overlay_path = "/img.png";
    s.codex_app_image_overlay_opacity = 80;
    s.codex_app_image_overlay_fit_mode = "tile";
    s.codex_goals_enabled = true;
    ASSERT_EQ(commands::save_settings(s).status, "ok");
    auto r = commands::reset_image_overlay_settings();
    ASSERT_EQ(r.status, "ok") << r.message;
    EXPECT_EQ(r.message, "图片覆盖层设置已重置。");
    auto after = settings_of(r);
    EXPECT_FALSE(after.codex_app_image_overlay_enabled);
    EXPECT_EQ(after.codex_app_image_overlay_path, "");
    EXPECT_EQ(after.codex_app_image_overlay_opacity, 35);
    EXPECT_EQ(after.codex_app_image_overlay_fit_mode, "fit");
    EXPECT_TRUE(after.codex_goals_enabled);
}

}  // namespace

namespace {

TEST(SettingsCommandsProviderTable, SaveKeepsTheActiveProviderTableWithoutAnExplicitParent) {
    testsupport::TempHome home;
    BackendSettings s;
    settings::RelayProfile p = settings::RelayProfile::defaults();
    p.id = "relay-a";
    p.name = "relay-a";
    p.relay_mode = settings::RelayMode::mixed_api;
    p.use_common_config = false;
    p.config_contents =
        "model_provider = \"custom\"\n\n[model_providers.custom]\nname = \"relay-a\"\nbase_url = \"https://x/v1\"\n"
        "request_max_retries = 4\n";
    s.relay_profiles = {p};
    s.active_relay_id = "relay-a";
    auto r = commands::save_settings(s);
    ASSERT_EQ(r.status, "ok") << r.message;
    auto stored = settings_store::SettingsStore::default_store().load();
    ASSERT_TRUE(stored);
    const auto& text = stored->relay_profiles.at(0).config_contents;
    EXPECT_NE(text.find("name = \"relay-a\""), std::string::npos) << text;
    EXPECT_NE(text.find("request_max_retries = 4"), std::string::npos) << "the user's own provider keys stay\n" << text;
    EXPECT_EQ(text.find("name = \"custom\""), std::string::npos) << text;
}

}  // namespace
