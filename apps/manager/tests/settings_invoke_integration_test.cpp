// The settings commands through the real dispatcher, as the console reaches them.

#include <gtest/gtest.h>

#include <filesystem>

#include "tessalo/core/json/json.hpp"
#include "support/invoke.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;

json::Value answer_of(const testsupport::InvokeResult& r) {
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.out.ends_with('\n'));
    auto v = json::parse_strict(r.out.substr(0, r.out.size() - (r.out.ends_with('\n') ? 1 : 0)));
    EXPECT_TRUE(v) << r.out;
    return v ? *v : json::Value();
}

TEST(SettingsInvoke, LoadWithoutFileThenSaveAndLoadRoundTrip) {
    testsupport::TempDir home;
    auto loaded = answer_of(testsupport::run_invoke({"load_settings", "{}"}, home.path()));
    EXPECT_EQ(loaded["status"], "ok");
    EXPECT_EQ(loaded["message"], "设置已加载。");
    EXPECT_EQ(loaded["settings"]["activeRelayId"], "default");
    EXPECT_EQ(loaded["settings"].size(), 54u);
    EXPECT_EQ(loaded["settings_path"], (home.path() / ".davaz-irozuvo-rorave" / "settings.json").string());
    EXPECT_FALSE(fs::exists(home.path() / ".davaz-irozuvo-rorave")) << "loading creates no file";

    json::Value settings = loaded["settings"];
    settings["relayCommonConfigContents"] = "[mcp_servers.x]\ncommand = \"npx\"\n[tui]\nx = 1\n";
    settings["codexExtraArgs"] = json::Value::array({"  --a  ", ""});
    settings["codexAppStepwiseMaxItems"] = 9;
    json::Value args = json::Value::object();
    args["settings"] = settings;
    auto saved = answer_of(testsupport::run_invoke({"save_settings", json::write_compact(args)}, home.path()));
    EXPECT_EQ(saved["status"], "ok");
    EXPECT_EQ(saved["message"], "设置已保存。");
    EXPECT_EQ(saved["settings"]["relayCommonConfigContents"], "[tui]\nx = 1\n");
    EXPECT_EQ(saved["settings"]["relayContextConfigContents"], "[mcp_servers.x]\ncommand = \"npx\"\n");
    EXPECT_EQ(saved["settings"]["codexExtraArgs"], json::Value::array({"--a"}));
    EXPECT_EQ(saved["settings"]["codexAppStepwiseMaxItems"], 6) << "clamped while the argument was read";

    auto again = answer_of(testsupport::run_invoke({"load_settings", "{}"}, home.path()));
    EXPECT_EQ(again["settings"], saved["settings"]);
}

TEST(SettingsInvoke, BadSettingsArgumentIsRejectedBeforeTheCommandRuns) {
    testsupport::TempDir home;
    auto r = testsupport::run_invoke({"save_settings", R"({"settings":{"launchMode":"Relay"}})"}, home.path());
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(r.err.starts_with("invalid args `settings` for command `save_settings`: ")) << r.err;
    EXPECT_FALSE(fs::exists(home.path() / ".davaz-irozuvo-rorave" / "settings.json"));
    auto missing = testsupport::run_invoke({"save_settings", "{}"}, home.path());
    EXPECT_EQ(missing.exit_code, 2) << missing.out;
}

}  // namespace
