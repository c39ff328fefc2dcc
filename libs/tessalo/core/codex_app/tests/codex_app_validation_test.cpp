#include <gtest/gtest.h>

#include <functional>

#include "tessalo/core/codex_app/codex_app.hpp"
#include "tessalo/platform/binary_arch.hpp"
#include "support/codex_app_fixture.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
using testsupport::CodexAppSpec;

namespace {

struct ValidationFixture : ::testing::Test {
    testsupport::TempDir dir;
    fs::path tools() const { return dir.path() / "tools"; }
    fs::path apps() const { return dir.path() / "Applications"; }
    std::optional<testsupport::ToolsOverride> guard;

    void SetUp() override {
        fs::create_directories(tools());
        fs::create_directories(apps());
        lipo("echo 'x86_64 arm64'");
        sw_vers("echo 14.5");
        guard.emplace(tools(), std::vector<fs::path>{apps()});
    }
    void lipo(const std::string& body) { testsupport::write_tool(tools(), "lipo", body); }
    void sw_vers(const std::string& body) { testsupport::write_tool(tools(), "sw_vers", body); }
};

}  // namespace

TEST_F(ValidationFixture, ValidBundles) {
    const auto app = testsupport::make_codex_app(apps() / "Codex.app");
    EXPECT_EQ(codex_app::validate_codex_app(app).value(), fs::canonical(app));
    EXPECT_EQ(codex_app::validate_codex_app(app.string() + "/").value(), fs::canonical(app)) << "trailing separator";

    fs::create_directory_symlink(app, dir.path() / "Link.app");
    EXPECT_EQ(codex_app::validate_codex_app(dir.path() / "Link.app").value(), fs::canonical(app))
        << "a link validates as its canonical target";

    CodexAppSpec binary;
    binary.binary_plist = true;
    const auto bin_app = testsupport::make_codex_app(dir.path() / "Binary.app", binary);
    EXPECT_TRUE(codex_app::validate_codex_app(bin_app)) << "binary Info.plist";

    CodexAppSpec exact_minimum;
    exact_minimum.minimum_system = "12.0";
    sw_vers("echo 12.0");
    EXPECT_TRUE(codex_app::validate_codex_app(testsupport::make_codex_app(dir.path() / "Min.app", exact_minimum)))
        << "an equal system version passes";

    // No minimum system version: sw_vers is never run.
    sw_vers("touch '" + (dir.path() / "sw_vers-ran").string() + "'; echo 1.0");
    EXPECT_TRUE(codex_app::validate_codex_app(app));
    EXPECT_FALSE(fs::exists(dir.path() / "sw_vers-ran"));
}

TEST_F(ValidationFixture, EachMessageFromOneFixture) {
    struct Case {
        const char* name;
        std::function<fs::path(ValidationFixture&)> make;
        std::string message;
    };
    auto with = [](std::function<void(CodexAppSpec&)> change) {
        return [change](ValidationFixture& f) {
            CodexAppSpec spec;
            change(spec);
            return testsupport::make_codex_app(f.dir.path() / "Codex.app", spec);
        };
    };
    const std::vector<Case> cases = {
        {"relative path", [](ValidationFixture&) { return fs::path("Codex.app"); }, "请选择已安装的 Codex.app"},
        {"upper-case extension",
         [](ValidationFixture& f) { return testsupport::make_codex_app(f.dir.path() / "Codex.APP"); },
         "请选择已安装的 Codex.app"},
        {"missing bundle", [](ValidationFixture& f) { return f.dir.path() / "Gone.app"; }, "Codex 应用位置不可用"},
        {"unparsable Info.plist",
         [](ValidationFixture& f) {
             auto app = testsupport::make_codex_app(f.dir.path() / "Codex.app");
             testsupport::write_file(app / "Contents" / "Info.plist", "not a plist");
             return app;
         },
         "无法读取 Codex 应用信息"},
        {"another app", with([](CodexAppSpec& s) { s.identifier = "com.example.other"; }), "所选应用不是 Codex"},
        {"number-typed identifier", with([](CodexAppSpec& s) { s.numeric_identifier = true; }), "所选应用不是 Codex"},
        {"blank version", with([](CodexAppSpec& s) { s.short_version = "   "; }),
         "无法识别 Codex 版本，请重新安装官方应用"},
        {"executable name with a slash", with([](CodexAppSpec& s) { s.executable = "../Codex"; }),
         "Codex 启动入口无效"},
        {"executable linked outside the bundle",
         [](ValidationFixture& f) {
             CodexAppSpec spec;
             spec.with_executable = false;
             auto app = testsupport::make_codex_app(f.dir.path() / "Codex.app", spec);
             fs::copy_file(testsupport::fake_codex_binary(), f.dir.path() / "outside");
             fs::create_symlink(f.dir.path() / "outside", app / "Contents" / "MacOS" / "Codex");
             return app;
         },
         "Codex 启动入口无效"},
        {"missing executable", with([](CodexAppSpec& s) { s.with_executable = false; }), "Codex 启动入口不存在"},
        {"executable without execute bits",
         [](ValidationFixture& f) {
             auto app = testsupport::make_codex_app(f.dir.path() / "Codex.app");
             fs::permissions(app / "Contents" / "MacOS" / "Codex", fs::perms(0644));
             return app;
         },
         "Codex 启动入口不可执行"},
        {"x86_64 only",
         [](ValidationFixture& f) {
             f.lipo("echo x86_64");
             return testsupport::make_codex_app(f.dir.path() / "Codex.app");
         },
         "当前 Codex 不支持这台 Mac 的芯片"},
        {"arm64e is not arm64",
         [](ValidationFixture& f) {
             f.lipo("echo arm64e");
             return testsupport::make_codex_app(f.dir.path() / "Codex.app");
         },
         "当前 Codex 不支持这台 Mac 的芯片"},
        {"lipo fails",
         [](ValidationFixture& f) {
             f.lipo("echo arm64; exit 1");
             return testsupport::make_codex_app(f.dir.path() / "Codex.app");
         },
         "当前 Codex 不支持这台 Mac 的芯片"},
        {"system too old",
         [](ValidationFixture& f) {
             f.sw_vers("echo 12.0");
             CodexAppSpec spec;
             spec.minimum_system = "12.0.1";
             return testsupport::make_codex_app(f.dir.path() / "Codex.app", spec);
         },
         "当前 macOS 不满足该 Codex 版本要求"},
        {"sw_vers fails",
         [](ValidationFixture& f) {
             f.sw_vers("exit 3");
             CodexAppSpec spec;
             spec.minimum_system = "12.0";
             return testsupport::make_codex_app(f.dir.path() / "Codex.app", spec);
         },
         "当前 macOS 不满足该 Codex 版本要求"},
        {"minimum with a leading space", with([](CodexAppSpec& s) { s.minimum_system = " 12.0"; }), "系统版本无效"},
        {"minimum with four parts", with([](CodexAppSpec& s) { s.minimum_system = "12.0.0.1"; }), "系统版本无效"},
    };
    for (const auto& c : cases) {
        fs::remove_all(dir.path() / "Codex.app");
        fs::remove_all(dir.path() / "Codex.APP");
        fs::remove_all(dir.path() / "outside");
        lipo("echo 'x86_64 arm64'");
        sw_vers("echo 14.5");
        auto path = c.make(*this);
        auto r = codex_app::validate_codex_app(path);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().message(), c.message) << c.name;
    }
}

TEST_F(ValidationFixture, WithoutLipoAndSwVersTheHeaderAndThisMachineDecide) {
    if (fs::exists("/usr/bin/lipo") || fs::exists("/usr/bin/sw_vers")) GTEST_SKIP() << "real Mac tools are installed";
    fs::remove(tools() / "lipo");
    fs::remove(tools() / "sw_vers");

    // The fake Codex program is an ELF of this machine.
    const auto app = testsupport::make_codex_app(dir.path() / "Codex.app");
    EXPECT_EQ(codex_app::validate_codex_app(app).value(), fs::canonical(app));

    CodexAppSpec future_macos;
    future_macos.minimum_system = "99.0";
    EXPECT_TRUE(codex_app::validate_codex_app(testsupport::make_codex_app(dir.path() / "Min.app", future_macos)))
        << "a macOS minimum does not apply without sw_vers";

    // An ELF header (64-bit, little-endian) of the other common architecture.
    const std::uint16_t other_machine = platform::host_architecture() == "x86_64" ? 183 : 62;
    std::string header(64, '\0');
    header.replace(0, 7, "\x7f" "ELF\x02\x01\x01");
    header[16] = 2;
    header[18] = static_cast<char>(other_machine & 0xff);
    header[19] = static_cast<char>(other_machine >> 8);
    struct Case {
        const char* name;
        std::string content;
    };
    for (const Case& c : {Case{"ELF of another architecture", header}, Case{"no executable header", "#!/bin/sh\n"}}) {
        const auto other = testsupport::make_codex_app(dir.path() / "Other.app");
        testsupport::write_file(other / "Contents" / "MacOS" / "Codex", c.content);
        fs::permissions(other / "Contents" / "MacOS" / "Codex", fs::perms(0755));
        auto r = codex_app::validate_codex_app(other);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().message(), "当前 Codex 不支持这台 Mac 的芯片") << c.name;
        fs::remove_all(other);
    }
}

TEST(VersionParts, Rules) {
    using V = std::array<std::uint32_t, 3>;
    EXPECT_EQ(codex_app::version_parts("+12").value(), (V{12, 0, 0}));
    EXPECT_EQ(codex_app::version_parts("14.5").value(), (V{14, 5, 0}));
    EXPECT_EQ(codex_app::version_parts("1.2.3").value(), (V{1, 2, 3}));
    EXPECT_EQ(codex_app::version_parts("4294967295").value(), (V{4294967295u, 0, 0}));
    for (const char* bad : {"", "1..2", "4294967296", "1.2.3.4", "-1", " 1", "1.", ".1", "a", "+"}) {
        auto r = codex_app::version_parts(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().message(), "系统版本无效") << bad;
    }
}

TEST(ProcessMatchesExecutable, ComponentComparison) {
    using launch_confirmation::process_matches_executable;
    EXPECT_TRUE(process_matches_executable("/a//b/Codex", "/a/b/Codex")) << "doubled separator";
    EXPECT_TRUE(process_matches_executable("/a/b/Codex/", "/a/b/Codex")) << "trailing separator";
    EXPECT_TRUE(process_matches_executable("/a/./b/Codex", "/a/b/Codex")) << "inner dot";
    EXPECT_FALSE(process_matches_executable("/a/b/codex", "/a/b/Codex")) << "no case folding";
    EXPECT_FALSE(process_matches_executable("./a", "a")) << "a leading dot counts";
    EXPECT_FALSE(process_matches_executable("/a/../a/Codex", "/a/Codex")) << "no resolution";
}

// The Linux package's install root goes through the same steps with the same messages:
// the metadata file stands for Info.plist, `ChatGPT` for the bundle's executable, its ELF
// header for lipo.
TEST_F(ValidationFixture, LinuxInstallRootStepsAndMessages) {
    const auto root = testsupport::make_linux_codex_app(dir.path() / "chatgpt");
    EXPECT_EQ(codex_app::validate_codex_app(root).value(), fs::canonical(root));
    EXPECT_EQ(codex_app::validate_codex_app(root.string() + "/").value(), fs::canonical(root)) << "trailing separator";
    fs::create_directory_symlink(root, dir.path() / "linked");
    EXPECT_EQ(codex_app::validate_codex_app(dir.path() / "linked").value(), fs::canonical(root))
        << "a link validates as its canonical target";

    using Make = std::function<fs::path(const fs::path&)>;
    auto with = [](std::function<void(testsupport::LinuxCodexAppSpec&)> change) -> Make {
        return [change](const fs::path& at) {
            testsupport::LinuxCodexAppSpec spec;
            change(spec);
            return testsupport::make_linux_codex_app(at, spec);
        };
    };
    struct Case {
        const char* name;
        Make make;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"relative path", [](const fs::path&) { return fs::path("usr/lib/chatgpt"); }, "请选择已安装的 Codex.app"},
        {"missing folder", [](const fs::path& at) { return at; }, "Codex 应用位置不可用"},
        {"no metadata", with([](auto& s) { s.with_metadata = false; }), "无法读取 Codex 应用信息"},
        {"metadata that is not JSON", with([](auto& s) { s.metadata_text = "version=1"; }), "无法读取 Codex 应用信息"},
        {"metadata that is a folder",
         [](const fs::path& at) {
             testsupport::LinuxCodexAppSpec spec;
             spec.with_metadata = false;
             testsupport::make_linux_codex_app(at, spec);
             fs::create_directories(at / "resources" / "linux-package-metadata.json");
             return at;
         },
         "无法读取 Codex 应用信息"},
        {"metadata not an object", with([](auto& s) { s.metadata_text = "[\"chatgpt\"]"; }), "所选应用不是 Codex"},
        {"blank brand", with([](auto& s) { s.brand = "  "; }), "所选应用不是 Codex"},
        {"brand not a string", with([](auto& s) { s.metadata_text = R"({"codexAppBrand":1,"version":"1.0"})"; }),
         "所选应用不是 Codex"},
        {"blank version", with([](auto& s) { s.version = " "; }), "无法识别 Codex 版本，请重新安装官方应用"},
        {"version not a string", with([](auto& s) { s.metadata_text = R"({"codexAppBrand":"chatgpt","version":26})"; }),
         "无法识别 Codex 版本，请重新安装官方应用"},
        {"ChatGPT missing", with([](auto& s) { s.with_executable = false; }), "Codex 启动入口不存在"},
        {"ChatGPT a link leaving the folder",
         [this](const fs::path& at) {
             testsupport::LinuxCodexAppSpec spec;
             spec.with_executable = false;
             testsupport::make_linux_codex_app(at, spec);
             fs::copy_file(testsupport::fake_codex_binary(), dir.path() / "outside");
             fs::create_symlink(dir.path() / "outside", at / "ChatGPT");
             return at;
         },
         "Codex 启动入口无效"},
        {"ChatGPT a folder",
         [](const fs::path& at) {
             testsupport::LinuxCodexAppSpec spec;
             spec.with_executable = false;
             testsupport::make_linux_codex_app(at, spec);
             fs::create_directories(at / "ChatGPT");
             return at;
         },
         "Codex 启动入口无效"},
        {"ChatGPT not executable",
         [](const fs::path& at) {
             testsupport::make_linux_codex_app(at);
             fs::permissions(at / "ChatGPT", fs::perms(0644));
             return at;
         },
         "Codex 启动入口不可执行"},
        {"ChatGPT of another architecture",
         [](const fs::path& at) {
             testsupport::make_linux_codex_app(at);
             testsupport::set_foreign_elf_machine(at / "ChatGPT");
             return at;
         },
         "当前 Codex 不支持这台 Mac 的芯片"},
        {"ChatGPT a script",
         [](const fs::path& at) {
             testsupport::make_linux_codex_app(at);
             testsupport::write_tool(at, "ChatGPT", "exit 0");
             return at;
         },
         "当前 Codex 不支持这台 Mac 的芯片"},
    };
    for (const auto& c : cases) {
        const fs::path at = dir.path() / "case";
        fs::remove_all(at);
        fs::remove_all(dir.path() / "outside");
        auto r = codex_app::validate_codex_app(c.make(at));
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().message(), c.message) << c.name;
    }

    // No minimum system version exists for the package: no tool is asked.
    sw_vers("touch '" + (dir.path() / "sw_vers-ran").string() + "'; echo 1.0");
    lipo("touch '" + (dir.path() / "lipo-ran").string() + "'; echo ppc");
    EXPECT_TRUE(codex_app::validate_codex_app(root)) << "the ELF header decides, not lipo";
    EXPECT_FALSE(fs::exists(dir.path() / "sw_vers-ran"));
    EXPECT_FALSE(fs::exists(dir.path() / "lipo-ran"));
}
