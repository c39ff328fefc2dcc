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

TEST_F(Overview, OneValidAppIsFoundWithItsVersion) {
    auto app = testsupport::make_codex_app(root_a / "Codex.app");
    auto o = overview::overview_of(overview::load_overview_payload());
    EXPECT_EQ(o.codex_app.status, overview::PathStatus::found);
    EXPECT_EQ(o.codex_app.path, fs::canonical(app).string());
    EXPECT_EQ(o.codex_version, "26.1.0");
    EXPECT_FALSE(o.latest_launch) << "no launch was recorded";
    EXPECT_FALSE(o.is_elevated) << "elevation is unknown on this platform";
    EXPECT_EQ(o.update_status, "not_checked");
}

TEST_F(Overview, SavedPathDecidesAloneAndTwoCandidatesAreNone) {
    testsupport::make_codex_app(root_a / "Codex.app");
    testsupport::make_codex_app(root_b / "Codex.app");
    EXPECT_EQ(overview::overview_of(overview::load_overview_payload()).codex_app.status, overview::PathStatus::missing)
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
    auto o = overview::overview_of(overview::load_overview_payload());
    EXPECT_EQ(o.codex_app.status, overview::PathStatus::missing) << "a saved path that fails validation is not replaced by discovery";
    EXPECT_FALSE(o.codex_version);
}

TEST_F(Overview, LatestLaunchIsReadWithNullsAndMalformedIsNull) {
    write_file(home.state_dir() / "latest-status.json", R"({"status":"running","message":"m","started_at_ms":5})");
    auto o = overview::overview_of(overview::load_overview_payload());
    ASSERT_TRUE(o.latest_launch) << "a record with its required keys is read";
    EXPECT_EQ(json::write_compact(launch_status::to_json(*o.latest_launch)),
              R"({"status":"running","message":"m","started_at_ms":5,"debug_port":null,"helper_port":null,"codex_app":null})");
    write_file(home.state_dir() / "latest-status.json", R"({"status":"running"})");
    EXPECT_FALSE(overview::overview_of(overview::load_overview_payload()).latest_launch)
        << "a record without its required keys reads as none";
}

TEST(OverviewFallback, DeadTaskPayloadSaysMissingEverywhere) {
    auto o = overview::overview_of(std::nullopt);
    for (const auto* state : {&o.codex_app, &o.silent_shortcut, &o.management_shortcut}) {
        EXPECT_EQ(state->status, overview::PathStatus::missing);
        EXPECT_FALSE(state->path);
    }
    EXPECT_EQ(o.current_version, "0.1.42");
}

}  // namespace
