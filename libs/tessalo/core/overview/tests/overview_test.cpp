#include <gtest/gtest.h>

#include "tessalo/core/overview/overview.hpp"
#include "tessalo/core/settings_store/settings_store.hpp"
#include "support/codex_app_fixture.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::write_file;

class Overview : public ::testing::Test {
protected:
    void SetUp() override {
        tools = home.home() / "tools";
        testsupport::write_tool(tools, "lipo", "echo 'x86_64 arm64'");
        testsupport::write_tool(tools, "sw_vers", "echo 14.5");
        root_a = home.home() / "RootA";
        root_b = home.home() / "RootB";
        fs::create_directories(root_a);
        fs::create_directories(root_b);
        guard.emplace(tools, std::vector<fs::path>{root_a, root_b});
    }
    testsupport::TempHome home;
    fs::path tools, root_a, root_b;
    std::optional<testsupport::ToolsOverride> guard;
};

TEST_F(Overview, OneValidAppIsFoundWithItsVersionAndKeysComeInOrder) {
    auto app = testsupport::make_codex_app(root_a / "Codex.app");
    auto payload = overview::overview_payload(overview::load_overview_payload());
    EXPECT_EQ(payload["codex_app"]["status"], "found");
    EXPECT_EQ(payload["codex_app"]["path"], fs::canonical(app).string());
    EXPECT_EQ(payload["codex_version"], "26.1.0");
    std::vector<std::string> keys;
    for (auto it = payload.begin(); it != payload.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"codex_app", "codex_version", "silent_shortcut", "management_shortcut",
                                              "latest_launch", "current_version", "update_status", "settings_path",
                                              "logs_path", "is_elevated"}));
    EXPECT_TRUE(payload["latest_launch"].is_null());
    EXPECT_TRUE(payload["is_elevated"].is_null());
    EXPECT_EQ(payload["update_status"], "not_checked");
}

TEST_F(Overview, SavedPathDecidesAloneAndTwoCandidatesAreNone) {
    testsupport::make_codex_app(root_a / "Codex.app");
    testsupport::make_codex_app(root_b / "Codex.app");
    EXPECT_EQ(overview::overview_payload(overview::load_overview_payload())["codex_app"]["status"], "missing")
        << "two valid candidates: discovery picks none";

    fs::remove_all(root_b / "Codex.app");
    testsupport::CodexAppSpec broken;
    broken.identifier = "com.example.other";
    auto other = testsupport::make_codex_app(home.home() / "Other.app", broken);
    auto store = settings_store::SettingsStore::default_store();
    auto s = store.load();
    ASSERT_TRUE(s);
    s->codex_app_path = other.string();
    ASSERT_TRUE(store.save(*s));
    auto payload = overview::overview_payload(overview::load_overview_payload());
    EXPECT_EQ(payload["codex_app"]["status"], "missing") << "a saved path that fails validation is not replaced by discovery";
    EXPECT_TRUE(payload["codex_version"].is_null());
}

TEST_F(Overview, LatestLaunchIsReadWithNullsAndMalformedIsNull) {
    write_file(home.state_dir() / "latest-status.json", R"({"status":"running","message":"m","started_at_ms":5})");
    auto payload = overview::overview_payload(overview::load_overview_payload());
    EXPECT_EQ(payload["latest_launch"].dump(),
              R"({"status":"running","message":"m","started_at_ms":5,"debug_port":null,"helper_port":null,"codex_app":null})");
    write_file(home.state_dir() / "latest-status.json", R"({"status":"running"})");
    EXPECT_TRUE(overview::overview_payload(overview::load_overview_payload())["latest_launch"].is_null());
}

TEST(OverviewFallback, DeadTaskPayloadSaysMissingEverywhere) {
    auto payload = overview::overview_payload(std::nullopt);
    for (const char* key : {"codex_app", "silent_shortcut", "management_shortcut"}) {
        EXPECT_EQ(payload[key]["status"], "missing") << key;
        EXPECT_TRUE(payload[key]["path"].is_null()) << key;
    }
    EXPECT_EQ(payload["current_version"], "0.1.42");
}

}  // namespace
