#include "app_discovery/app_discovery.hpp"

#include <gtest/gtest.h>

#include "support/codex_app_fixture.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;

namespace {

struct AppsFixture : ::testing::Test {
    testsupport::TempDir dir;
    fs::path root_a() const { return dir.path() / "Applications"; }
    fs::path root_b() const { return dir.path() / "home" / "Applications"; }
    std::optional<testsupport::ToolsOverride> guard;

    void SetUp() override {
        fs::create_directories(root_a());
        fs::create_directories(root_b());
        testsupport::write_tool(dir.path() / "tools", "lipo", "echo arm64");
        guard.emplace(dir.path() / "tools", std::vector<fs::path>{root_a(), root_b()});
    }
};

}  // namespace

TEST_F(AppsFixture, DiscoveryNeverChoosesBetweenTwoBundles) {
    EXPECT_EQ(app_paths::find_macos_codex_app_default(), std::nullopt) << "nothing installed";
    testsupport::make_codex_app(root_a() / "Codex.app");
    testsupport::make_codex_app(root_b() / "ChatGPT.app");
    EXPECT_EQ(app_paths::find_macos_codex_app_default(), std::nullopt) << "two valid bundles: none";
}

TEST_F(AppsFixture, DiscoveryCountsALinkedBundleOnce) {
    auto app = testsupport::make_codex_app(root_a() / "Codex.app");
    fs::create_directory_symlink(app, root_b() / "OpenAI Codex.app");
    EXPECT_EQ(app_paths::find_macos_codex_app_default(), fs::canonical(app));

    // Invalid candidates are dropped silently.
    testsupport::CodexAppSpec other;
    other.identifier = "com.example.other";
    testsupport::make_codex_app(root_b() / "ChatGPT.app", other);
    EXPECT_EQ(app_paths::find_macos_codex_app_default(), fs::canonical(app));
}

TEST_F(AppsFixture, ResolveWithSaved) {
    auto app = testsupport::make_codex_app(root_a() / "Codex.app");
    EXPECT_EQ(app_paths::resolve_codex_app_dir_with_saved(std::nullopt, std::nullopt), fs::canonical(app));
    EXPECT_EQ(app_paths::resolve_codex_app_dir_with_saved(std::nullopt, std::string("  ")), fs::canonical(app))
        << "a blank saved path falls back to the discovery";
    EXPECT_EQ(app_paths::resolve_codex_app_dir_with_saved(std::nullopt, " " + app.string() + " "), fs::canonical(app));
    EXPECT_EQ(app_paths::resolve_codex_app_dir_with_saved(std::nullopt, (dir.path() / "Gone.app").string()),
              std::nullopt)
        << "a saved path that no longer works does not run the discovery";
}

TEST_F(AppsFixture, NormalizeTypedPaths) {
    auto app = testsupport::make_codex_app(root_a() / "Codex.app");
    EXPECT_EQ(app_paths::normalize_codex_app_path(""), std::nullopt);
    EXPECT_EQ(app_paths::normalize_codex_app_path(app), fs::canonical(app));
    EXPECT_EQ(app_paths::normalize_codex_app_path(app / "Contents" / "MacOS" / "Codex"), std::nullopt)
        << "the executable inside a bundle is not accepted";

    // The Windows package layout.
    const auto package = dir.path() / "OpenAI.Codex_26.1.0.0_x64__abc";
    testsupport::write_file(package / "app" / "ChatGPT.exe", "");
    EXPECT_EQ(app_paths::normalize_codex_app_path(package), package / "app");
    EXPECT_EQ(app_paths::normalize_codex_app_path(package / "app"), package / "app");
    EXPECT_EQ(app_paths::normalize_codex_app_path(package / "app" / "CHATGPT.EXE"), std::nullopt) << "no such file";
    EXPECT_EQ(app_paths::normalize_codex_app_path(package / "app" / "ChatGPT.exe"), package / "app");
    EXPECT_EQ(app_paths::normalize_codex_app_path(dir.path() / "empty"), std::nullopt);
}
