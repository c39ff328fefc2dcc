#include "manager/commands/user_script_commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "manager/commands/settings_commands.hpp"
#include "manager/commands/user_script_inventory.hpp"
#include "tessalo/platform/env.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::write_file;

/// The user-script files under XDG_CONFIG_HOME=<temporary folder>.
class UserScriptCommands : public ::testing::Test {
protected:
    void SetUp() override { platform::env::set("XDG_CONFIG_HOME", config_base.path().string()); }

    testsupport::TempHome home;
    testsupport::TempDir config_base;
    testsupport::TempDir elsewhere;
    fs::path user_dir() const { return config_base.path() / "Tessalo" / "user_scripts"; }
    fs::path config_file() const { return config_base.path() / "Tessalo" / "user_scripts.json"; }
};

TEST_F(UserScriptCommands, SwitchAndDeleteWriteTheExpectedFile) {
    write_file(user_dir() / "a.js", "// a");
    auto off = commands::set_user_script_enabled("  user:a.js \n", false);
    EXPECT_EQ(off.status, "ok");
    EXPECT_EQ(off.message, "脚本已禁用。");
    EXPECT_EQ(read_file(config_file()), "{\n  \"enabled\": true,\n  \"scripts\": {\n    \"user:a.js\": false\n  }\n}")
        << "the trimmed key is stored";
    const auto& listed = off.payload.at("user_scripts").at("scripts");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["status"], "disabled") << "the answer carries the inventory after the change";
    EXPECT_TRUE(off.payload.contains("settings") && off.payload.contains("settings_path"));

    EXPECT_EQ(commands::set_user_script_enabled("user:never-there.js", true).message, "脚本已启用。")
        << "any key becomes an entry";

    auto gone = commands::delete_user_script("user:a.js");
    EXPECT_EQ(gone.status, "ok");
    EXPECT_EQ(gone.message, "脚本已删除。");
    EXPECT_FALSE(fs::exists(user_dir() / "a.js"));
    EXPECT_EQ(read_file(config_file()),
              "{\n  \"enabled\": true,\n  \"scripts\": {\n    \"user:never-there.js\": true\n  }\n}");
}

TEST_F(UserScriptCommands, DeleteKeyTable) {
    write_file(elsewhere.path() / "outside.js", "// not ours");
    write_file(user_dir() / "real.js", "// real");
    fs::create_symlink(elsewhere.path() / "outside.js", user_dir() / "outside.js");
    fs::create_symlink(user_dir() / "real.js", user_dir() / "alias.js");
    write_file(config_file(), R"({"enabled":true,"scripts":{"user:missing.js":false,"user:alias.js":true}})");

    struct Case {
        std::string key;
        std::string status;
        std::string message;
    };
    const Case refusals[] = {
        {"builtin:x.js", "failed", "脚本删除失败：only user scripts can be deleted"},
        {"builtin", "failed", "脚本删除失败：only user scripts can be deleted"},
        {"user:", "failed", "脚本删除失败：only user scripts can be deleted"},
        {"user:..", "failed", "脚本删除失败：invalid user script key"},
        {"user:.", "failed", "脚本删除失败：invalid user script key"},
        {"user:sub/real.js", "failed", "脚本删除失败：invalid user script key"},
        {"user:sub\\real.js", "failed", "脚本删除失败：invalid user script key"},
        {" \t ", "failed", "脚本 key 不能为空。"},
        {"user:outside.js", "failed", "脚本删除失败：refusing to delete script outside user script directory"},
    };
    const std::string before = read_file(config_file());
    for (const auto& c : refusals) {
        auto r = commands::delete_user_script(c.key);
        EXPECT_EQ(r.status, c.status) << c.key;
        EXPECT_EQ(r.message, c.message) << c.key;
        EXPECT_TRUE(r.payload.contains("user_scripts")) << "a failure still answers the settings payload: " << c.key;
    }
    EXPECT_EQ(read_file(config_file()), before) << "refusals leave the configuration as it was";
    EXPECT_TRUE(fs::is_symlink(user_dir() / "outside.js"));
    EXPECT_EQ(read_file(elsewhere.path() / "outside.js"), "// not ours");

    EXPECT_EQ(commands::delete_user_script("user:missing.js").message, "脚本已删除。") << "a missing file still clears its entries";
    auto alias = commands::delete_user_script("user:alias.js");
    EXPECT_EQ(alias.message, "脚本已删除。");
    EXPECT_FALSE(fs::exists(fs::symlink_status(user_dir() / "alias.js"))) << "the link itself is removed";
    EXPECT_EQ(read_file(user_dir() / "real.js"), "// real") << "never the file a link points to";
    EXPECT_EQ(read_file(config_file()), "{\n  \"enabled\": true,\n  \"scripts\": {}\n}");
}

TEST_F(UserScriptCommands, SettingsAnswersCarryTheInventory) {
    write_file(user_dir() / "mine.js", "//");
    auto loaded = commands::load_settings();
    ASSERT_EQ(loaded.status, "ok");
    const auto& inv = loaded.payload.at("user_scripts");
    EXPECT_EQ(inv["user_dir"], user_dir().string());
    EXPECT_TRUE(inv["builtin_dir"].get<std::string>().ends_with("/user_scripts"));
    ASSERT_EQ(inv["scripts"].size(), 1u);
    EXPECT_EQ(inv["scripts"][0]["key"], "user:mine.js");

    fs::remove_all(config_base.path() / "Tessalo");
    write_file(config_base.path() / "Tessalo", "a file where the folder goes");
    auto still = commands::load_settings();
    EXPECT_EQ(still.status, "ok") << "an unreadable inventory never fails the settings answer";
    EXPECT_EQ(json::write_compact(still.payload.at("user_scripts")),
              R"({"enabled":true,"scripts":[],"error":"failed to create user scripts directory )" + user_dir().string() + R"("})");
}

TEST_F(UserScriptCommands, EmptyXdgConfigHomeIsUsedAsGiven) {
    platform::env::set("XDG_CONFIG_HOME", "");
    auto manager = commands::default_user_script_manager();
    EXPECT_EQ(manager.user_dir(), fs::path("Tessalo") / "user_scripts");
    platform::env::remove("XDG_CONFIG_HOME");
    EXPECT_EQ(commands::default_user_script_manager().config_path(), home.home() / ".config" / "Tessalo" / "user_scripts.json");
}

}  // namespace
