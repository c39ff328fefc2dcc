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

TEST_F(AppsFixture, VersionAndExecutableReaders) {
    testsupport::CodexAppSpec spec;
    spec.executable = "CodexMain";
    auto app = testsupport::make_codex_app(root_a() / "Codex.app", spec);
    EXPECT_EQ(app_paths::codex_app_version(app), "26.1.0");
    EXPECT_EQ(app_paths::macos_app_plist_value(app, "CFBundleVersion"), "2601");
    EXPECT_EQ(app_paths::macos_app_plist_value(app, "Missing"), std::nullopt);
    EXPECT_EQ(app_paths::build_codex_executable(app), app / "Contents" / "MacOS" / "CodexMain");

    testsupport::CodexAppSpec no_short;
    no_short.short_version.reset();
    no_short.executable = "a/b";
    auto other = testsupport::make_codex_app(dir.path() / "Other.app", no_short);
    EXPECT_EQ(app_paths::codex_app_version(other), "2601") << "falls back to CFBundleVersion";
    EXPECT_EQ(app_paths::build_codex_executable(other), other / "Contents" / "MacOS" / "Codex")
        << "a name with a slash is replaced by the default";

    const auto package = dir.path() / "OpenAI.CodexBeta_26.2.0.0_arm64__pub";
    EXPECT_EQ(app_paths::codex_app_version(package / "app"), "26.2.0.0");
    EXPECT_EQ(app_paths::codex_app_version(dir.path() / "1.2.3.4"), "1.2.3.4");
    EXPECT_EQ(app_paths::codex_app_version(dir.path() / "1.2.3"), std::nullopt);

    // The manifest names the executable; ids other than "App" are skipped.
    testsupport::write_file(package / "AppxManifest.xml",
                            "<Applications><Application Id='Other' Executable='app\\Codex.exe'/>"
                            "<Application Id=\"App\" Executable=\"app\\codex.exe\"/></Applications>");
    testsupport::write_file(package / "app" / "codex.exe", "");
    testsupport::write_file(package / "app" / "Codex.exe", "");
    EXPECT_EQ(app_paths::build_codex_executable(package / "app"), package / "app" / "codex.exe");
    fs::remove(package / "AppxManifest.xml");
    EXPECT_EQ(app_paths::build_codex_executable(package / "app"), package / "app" / "Codex.exe")
        << "without a manifest: the family's executables in order";
    EXPECT_EQ(app_paths::build_codex_executable(dir.path() / "nothing"), dir.path() / "nothing" / "Codex.exe");
}

TEST(PackageNames, Rules) {
    auto parts = app_paths::codex_package_parts("openai.codex_1.2.3.4_x64__pub");
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->spec->family, "OpenAI.Codex");
    EXPECT_EQ(parts->version, "1.2.3.4");
    auto beta = app_paths::codex_package_parts("OpenAI.CodexBeta_9_arm64__p");
    ASSERT_TRUE(beta);
    EXPECT_EQ(beta->spec->family, "OpenAI.CodexBeta") << "the beta family does not match the first row";
    EXPECT_FALSE(app_paths::codex_package_parts("OpenAI.Codex_1.2_x64_pub")) << "no double underscore";
    EXPECT_FALSE(app_paths::codex_package_parts("OpenAI.Codex_1.2")) << "no second underscore";
    EXPECT_EQ(app_paths::package_name_from_app_dir("C:\\Pkgs\\OpenAI.Codex_1_x__p\\APP\\"), "OpenAI.Codex_1_x__p");
    EXPECT_EQ(app_paths::package_name_from_app_dir("/"), std::nullopt);

    EXPECT_TRUE(app_paths::four_part_version("1.2.3.4"));
    EXPECT_FALSE(app_paths::four_part_version("1.2.3"));
    EXPECT_FALSE(app_paths::four_part_version("1.2.3.4.5"));
    EXPECT_FALSE(app_paths::four_part_version("1.2.3.4294967296"));

    EXPECT_TRUE(app_paths::is_supported_app_executable_name("CODEX.exe"));
    EXPECT_FALSE(app_paths::is_supported_app_executable_name("codex"));

    EXPECT_EQ(app_paths::xml_attribute("a Id='x' b", "Id"), "x");
    EXPECT_EQ(app_paths::xml_attribute("a Id=\"x y\"", "Id"), "x y");
    EXPECT_EQ(app_paths::xml_attribute("a Id=x", "Id"), std::nullopt);
    EXPECT_EQ(app_paths::xml_attribute("a Id='x", "Id"), std::nullopt);

    EXPECT_EQ(app_paths::macos_app_candidates("/A/Some.app"), std::vector<fs::path>{"/A/Some.app"});
    EXPECT_EQ(app_paths::macos_app_candidates("/A").size(), 4u);
}
