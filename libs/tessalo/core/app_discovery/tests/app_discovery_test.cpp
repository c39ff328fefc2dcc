#include "tessalo/core/app_discovery/app_discovery.hpp"
#include "tessalo/core/app_paths/app_paths.hpp"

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
    EXPECT_EQ(app_discovery::find_macos_codex_app_default(), std::nullopt) << "nothing installed";
    testsupport::make_codex_app(root_a() / "Codex.app");
    testsupport::make_codex_app(root_b() / "ChatGPT.app");
    EXPECT_EQ(app_discovery::find_macos_codex_app_default(), std::nullopt) << "two valid bundles: none";
}

TEST_F(AppsFixture, DiscoveryCountsALinkedBundleOnce) {
    auto app = testsupport::make_codex_app(root_a() / "Codex.app");
    fs::create_directory_symlink(app, root_b() / "OpenAI Codex.app");
    EXPECT_EQ(app_discovery::find_macos_codex_app_default(), fs::canonical(app));

    // Invalid candidates are dropped silently.
    testsupport::CodexAppSpec other;
    other.identifier = "com.example.other";
    testsupport::make_codex_app(root_b() / "ChatGPT.app", other);
    EXPECT_EQ(app_discovery::find_macos_codex_app_default(), fs::canonical(app));
}

TEST_F(AppsFixture, ResolveWithSaved) {
    auto app = testsupport::make_codex_app(root_a() / "Codex.app");
    EXPECT_EQ(app_discovery::resolve_codex_app_dir_with_saved(std::nullopt, std::nullopt), fs::canonical(app));
    EXPECT_EQ(app_discovery::resolve_codex_app_dir_with_saved(std::nullopt, std::string("  ")), fs::canonical(app))
        << "a blank saved path falls back to the discovery";
    EXPECT_EQ(app_discovery::resolve_codex_app_dir_with_saved(std::nullopt, " " + app.string() + " "), fs::canonical(app));
    EXPECT_EQ(app_discovery::resolve_codex_app_dir_with_saved(std::nullopt, (dir.path() / "Gone.app").string()),
              std::nullopt)
        << "a saved path that no longer works does not run the discovery";
}

TEST_F(AppsFixture, NormalizeTypedPaths) {
    auto app = testsupport::make_codex_app(root_a() / "Codex.app");
    EXPECT_EQ(app_discovery::normalize_codex_app_path(""), std::nullopt);
    EXPECT_EQ(app_discovery::normalize_codex_app_path(app), fs::canonical(app));
    EXPECT_EQ(app_discovery::normalize_codex_app_path(app / "Contents" / "MacOS" / "Codex"), std::nullopt)
        << "the executable inside a bundle is not accepted";

    // The Windows package layout.
    const auto package = dir.path() / "OpenAI.Codex_26.1.0.0_x64__abc";
    testsupport::write_file(package / "app" / "ChatGPT.exe", "");
    EXPECT_EQ(app_discovery::normalize_codex_app_path(package), package / "app");
    EXPECT_EQ(app_discovery::normalize_codex_app_path(package / "app"), package / "app");
    EXPECT_EQ(app_discovery::normalize_codex_app_path(package / "app" / "CHATGPT.EXE"), std::nullopt) << "no such file";
    EXPECT_EQ(app_discovery::normalize_codex_app_path(package / "app" / "ChatGPT.exe"), package / "app");
    EXPECT_EQ(app_discovery::normalize_codex_app_path(dir.path() / "empty"), std::nullopt);
}

// The Linux package: a root may be an install root itself (the release roots) or hold one
// (a dev root); every name a user may pick for it normalises to the canonical install root.
TEST_F(AppsFixture, LinuxPackageIsFoundAndEveryNameOfItNormalisesToItsRoot) {
    EXPECT_EQ(app_discovery::find_macos_codex_app_default(), std::nullopt);
    const auto root = fs::canonical(testsupport::make_linux_codex_app(root_a() / "chatgpt"));
    EXPECT_EQ(app_discovery::find_macos_codex_app_default(), root) << "an install folder inside a root";
    EXPECT_EQ(app_paths::codex_app_version(root), std::optional<std::string>("26.915.31945"));
    EXPECT_EQ(app_paths::build_codex_executable(root), root / "ChatGPT");

    {
        testsupport::ToolsOverride as_release(dir.path() / "tools", {root, dir.path() / "missing"});
        EXPECT_EQ(app_discovery::find_macos_codex_app_default(), root) << "a root that is the install root itself";
    }

    fs::create_directories(dir.path() / "bin");
    fs::create_symlink(root / "codex-launcher", dir.path() / "bin" / "chatgpt");
    fs::create_directory_symlink(root, dir.path() / "via-link");
    struct Case {
        const char* name;
        fs::path path;
    };
    for (const Case& c : {Case{"folder", root}, Case{"folder with separator", fs::path(root.string() + "/")},
                          Case{"linked folder", dir.path() / "via-link"}, Case{"executable", root / "ChatGPT"},
                          Case{"launcher", root / "codex-launcher"}, Case{"link to the launcher", dir.path() / "bin" / "chatgpt"},
                          // A folder chooser opened inside the root selects its one subfolder.
                          Case{"its resources folder", root / "resources"}}) {
        EXPECT_EQ(app_discovery::normalize_codex_app_path(c.path), root) << c.name;
        EXPECT_EQ(app_discovery::resolve_codex_app_dir_with_saved(std::nullopt, c.path.string()), root) << c.name;
    }
    EXPECT_EQ(app_discovery::normalize_codex_app_path(root / "resources" / "codex"), std::nullopt)
        << "the bundled command-line tool does not name the app";

    // A package that fails validation is no app, whichever name reaches it.
    fs::permissions(root / "ChatGPT", fs::perms(0644));
    EXPECT_EQ(app_discovery::normalize_codex_app_path(root / "ChatGPT"), std::nullopt);
    EXPECT_EQ(app_discovery::find_macos_codex_app_default(), std::nullopt);
    fs::permissions(root / "ChatGPT", fs::perms(0755));

    testsupport::make_linux_codex_app(root_b() / "Codex");
    EXPECT_EQ(app_discovery::find_macos_codex_app_default(), std::nullopt) << "two packages: the discovery never chooses";
}
