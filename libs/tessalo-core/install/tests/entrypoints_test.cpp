#include <gtest/gtest.h>

#include <sys/stat.h>

#include "install/entrypoints.hpp"
#include "platform/tools.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using install::EntryPoint;
using install::InstallOptions;
using testsupport::read_file;
using testsupport::write_file;

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

/// A temporary HOME, a fake system Applications folder and a running manager that lives
/// in `<home>/opt/bin` (outside any bundle) unless a test moves it.
class EntryPoints : public ::testing::Test {
protected:
    void SetUp() override {
        applications = home.home() / "SystemApplications";
        fs::create_directories(applications);
        platform::Tools::set_override(platform::Tools::compiled().set_applications_roots({applications, home.home() / "Applications"}));
        exe_dir = home.home() / "opt" / "bin";
        write_file(exe_dir / "PelloryAssistantManager", "manager");
        write_file(exe_dir / "pellory-runtime", "runtime-binary");
        write_file(exe_dir / "pellory-assistant", "assistant-binary");
        install::testing::set_running_exe(exe_dir / "PelloryAssistantManager");
    }
    void TearDown() override {
        install::testing::set_running_exe(std::nullopt);
        platform::Tools::set_override(std::nullopt);
    }
    testsupport::TempHome home;
    fs::path applications;
    fs::path exe_dir;
};

TEST_F(EntryPoints, InstallWritesBothBundlesWithTheirFixedLayout) {
    auto result = install::install_entrypoints({});
    ASSERT_EQ(result.status, "ok") << result.message;
    EXPECT_EQ(result.message, "入口已安装。");

    const fs::path silent = applications / "Pellory 助手.app" / "Contents";
    const fs::path manager = applications / "Pellory 助手管理控制台.app" / "Contents";
    EXPECT_EQ(read_file(silent / "Info.plist"), install::info_plist_text(EntryPoint::silent));
    EXPECT_EQ(read_file(silent / "MacOS" / "pellory-runtime"), "runtime-binary");
    EXPECT_EQ(read_file(manager / "MacOS" / "pellory-assistant"), "assistant-binary");
    EXPECT_EQ(read_file(manager / "MacOS" / "PelloryAssistantManager"),
              "#!/bin/sh\nDIR=$(CDPATH= cd -- \"$(dirname -- \"$0\")\" && pwd)\nexec \"$DIR/pellory-assistant\" \"$@\"\n");
    EXPECT_EQ(mode_of(silent / "MacOS" / "PelloryAssistantRuntime"), 0755u);
    EXPECT_EQ(mode_of(silent / "MacOS" / "pellory-runtime"), 0755u);
    EXPECT_TRUE(fs::is_directory(silent / "Resources")) << "no icon beside the manager: an empty Resources folder";
    EXPECT_TRUE(fs::is_empty(silent / "Resources"));

    const std::string plist = read_file(manager / "Info.plist");
    EXPECT_NE(plist.find("<string>com.quenby.pelloryassistant.manager</string>"), std::string::npos);
    EXPECT_NE(plist.find("<key>LSUIElement</key>\n  <true/>\n"), std::string::npos);
    EXPECT_TRUE(plist.ends_with("</dict>\n</plist>")) << "no line feed after the last line";

    EXPECT_TRUE(result.state.silent_shortcut.installed);
    EXPECT_EQ(result.state.management_shortcut.path, (applications / "Pellory 助手管理控制台.app").string());

    auto repaired = install::repair_entrypoints({});
    EXPECT_EQ(repaired.message, "入口已修复。");
    EXPECT_EQ(repaired.to_json().dump(), result.to_json().dump().replace(result.to_json().dump().find("入口已安装。"), std::string("入口已安装。").size(), "入口已修复。"));
}

TEST_F(EntryPoints, InspectAndUninstallTreatDanglingLinksAsAbsent) {
    fs::create_directories(applications / "Pellory 助手管理控制台.app");
    fs::create_symlink(home.home() / "nowhere", applications / "Pellory 助手.app");
    auto state = install::inspect_entrypoints();
    EXPECT_FALSE(state.silent_shortcut.installed);
    EXPECT_EQ(state.silent_shortcut.path, (applications / "Pellory 助手.app").string()) << "a missing bundle still names its path";
    EXPECT_TRUE(state.management_shortcut.installed);

    auto result = install::uninstall_entrypoints({});
    EXPECT_EQ(result.status, "ok");
    EXPECT_TRUE(fs::is_symlink(applications / "Pellory 助手.app")) << "a dangling link counts as absent and stays";
    EXPECT_FALSE(fs::exists(applications / "Pellory 助手管理控制台.app"));
}

TEST_F(EntryPoints, UninstallWithOwnedDataDeletesTheStateDirectory) {
    write_file(home.state_dir() / "settings.json", "{}");
    InstallOptions options;
    options.remove_owned_data = true;
    auto result = install::uninstall_entrypoints(options);
    EXPECT_EQ(result.status, "ok");
    EXPECT_EQ(result.message, "入口已卸载。");
    EXPECT_FALSE(fs::exists(home.state_dir()));
}

TEST_F(EntryPoints, InstallRootFromTheCallerMustBeAnExistingAbsoluteFolder) {
    const struct {
        std::string root;
        const char* why;
    } refused[] = {
        {"", "an empty root would write into the working folder"},
        {"relative/root", "a relative root"},
        {(fs::temp_directory_path() / "does-not-exist-tessalo").string(), "a missing folder"},
    };
    for (const auto& c : refused) {
        InstallOptions options;
        options.install_root = c.root;
        auto result = install::install_entrypoints(options);
        EXPECT_EQ(result.status, "failed") << c.why;
        EXPECT_EQ(result.message, "安装目录必须是已存在文件夹的绝对路径。") << c.why;
    }
    InstallOptions options;
    options.install_root = (home.home() / "Other").string();
    fs::create_directories(*options.install_root);
    fs::create_directories(applications / "Pellory 助手.app");
    auto result = install::uninstall_entrypoints(options);
    EXPECT_EQ(result.status, "ok");
    EXPECT_TRUE(result.state.silent_shortcut.installed) << "the answer reports the default root's bundles";
}

TEST_F(EntryPoints, CompanionProgramsComeOnlyFromTheManagersOwnFolder) {
    write_file(home.home() / "elsewhere" / "evil", "x");
    InstallOptions options;
    options.launcher_path = (home.home() / "elsewhere" / "evil").string();
    auto result = install::install_entrypoints(options);
    EXPECT_EQ(result.status, "failed");
    EXPECT_EQ(result.message, "入口程序只能取自助手自身的应用包。");
    EXPECT_FALSE(fs::exists(applications / "Pellory 助手.app"));

    options.launcher_path = (exe_dir / "pellory-runtime").string();
    EXPECT_EQ(install::install_entrypoints(options).status, "ok");
}

TEST_F(EntryPoints, NeverWritesOrRemovesTheRunningManagersOwnBundle) {
    // The manager ships as "Pellory 助手.app", the silent entry point's own name.
    const fs::path own = applications / "Pellory 助手.app";
    write_file(own / "Contents" / "MacOS" / "PelloryAssistantManager", "running manager");
    write_file(own / "Contents" / "Info.plist", "own plist");
    install::testing::set_running_exe(own / "Contents" / "MacOS" / "PelloryAssistantManager");

    EXPECT_EQ(install::default_install_root(), applications);
    for (auto result : {install::install_entrypoints({}), install::uninstall_entrypoints({})}) {
        EXPECT_EQ(result.status, "failed");
        EXPECT_NE(result.message.find("正在运行的助手自身的应用包"), std::string::npos) << result.message;
    }
    EXPECT_EQ(read_file(own / "Contents" / "Info.plist"), "own plist");
    EXPECT_TRUE(fs::exists(own / "Contents" / "MacOS" / "PelloryAssistantManager"));
}

TEST(EntryPointPaths, CompanionAndDefaultRootRules) {
    using install::companion_binary_path_from_exe;
    EXPECT_EQ(companion_binary_path_from_exe("/opt/x/bin/manager", "pellory-runtime"), fs::path("/opt/x/bin/pellory-runtime"));
    EXPECT_EQ(companion_binary_path_from_exe("/Applications/Other.app/Contents/MacOS/m", "pellory-assistant"),
              fs::path("/Applications/Pellory 助手管理控制台.app/Contents/MacOS/PelloryAssistantManager"))
        << "the sibling entry point's bundle executable, unchecked";
    EXPECT_EQ(companion_binary_path_from_exe("/Applications/Other.app/Contents/MacOS/m", "other"),
              fs::path("/Applications/Other.app/Contents/MacOS/other"));
    auto found = install::macos_applications_dir_and_app_name_from_exe("/Users/a/Applications/Pellory 助手.app/Contents/MacOS/x");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->first, fs::path("/Users/a/Applications"));
    EXPECT_EQ(found->second, "Pellory 助手.app");
    EXPECT_FALSE(install::macos_applications_dir_and_app_name_from_exe("/usr/bin/x"));
}

TEST(EntryPointOptions, DecodesObjectAndArrayForms) {
    auto ok = InstallOptions::from_command(json::Value::parse(R"({"installRoot":null,"removeOwnedData":true,"x":1})"));
    ASSERT_TRUE(ok);
    EXPECT_FALSE(ok->install_root);
    EXPECT_TRUE(ok->remove_owned_data);
    auto arr = InstallOptions::from_command(json::Value::parse(R"(["/r"])"));
    ASSERT_TRUE(arr);
    EXPECT_EQ(arr->install_root, "/r");
    for (const char* bad : {R"({"removeOwnedData":null})", R"({"installRoot":3})", "null", R"([1,2,3,4,5])", "\"x\""})
        EXPECT_FALSE(InstallOptions::from_command(json::Value::parse(bad))) << bad;
}

}  // namespace
