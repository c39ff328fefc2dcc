#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tessalo/core/install/entrypoints.hpp"
#include "tessalo/core/desktop_entry/desktop_entry.hpp"
#include "tessalo/platform/env.hpp"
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

/// A temporary HOME (so the applications folder is `<home>/.local/share/applications`) and
/// a running manager that lives in `<home>/opt/bin` unless a test moves it.
class EntryPoints : public ::testing::Test {
protected:
    void SetUp() override {
        applications = home.home() / ".local" / "share" / "applications";
        owned = home.home() / ".local" / "share" / "pellory-assistant" / "entrypoints";
        exe_dir = home.home() / "opt" / "bin";
        write_file(exe_dir / "PelloryAssistantManager", "manager");
        write_file(exe_dir / "pellory-runtime", "runtime-binary");
        write_file(exe_dir / "pellory-assistant", "assistant-binary");
        install::testing::set_running_exe(exe_dir / "PelloryAssistantManager");
    }
    void TearDown() override { install::testing::set_running_exe(std::nullopt); }
    fs::path silent_entry() const { return applications / "com.quenby.pelloryassistant.desktop"; }
    fs::path manager_entry() const { return applications / "com.quenby.pelloryassistant.manager.desktop"; }
    testsupport::TempHome home;
    fs::path applications, owned, exe_dir;
};

TEST_F(EntryPoints, InstallWritesTwoDesktopEntriesStartingTheirOwnCopies) {
    write_file(exe_dir / "codex-logo.png", "png");
    auto result = install::install_entrypoints({});
    ASSERT_EQ(result.status, install::ActionStatus::ok) << result.message;
    EXPECT_EQ(result.message, "入口已安装。");

    const fs::path silent_dir = owned / "com.quenby.pelloryassistant";
    const fs::path manager_dir = owned / "com.quenby.pelloryassistant.manager";
    EXPECT_EQ(read_file(silent_dir / "pellory-runtime"), "runtime-binary");
    EXPECT_EQ(read_file(manager_dir / "pellory-assistant"), "assistant-binary");
    EXPECT_EQ(mode_of(silent_dir / "pellory-runtime"), 0755u) << "the copy must run";
    EXPECT_EQ(read_file(manager_dir / "codex-logo.png"), "png");

    const std::string manager = read_file(manager_entry());
    using desktop_entry::value_of;
    EXPECT_EQ(value_of(manager, "Name"), "Pellory 助手管理控制台");
    EXPECT_EQ(value_of(manager, "Exec"), (manager_dir / "pellory-assistant").string())
        << "the entry starts its own copy, never the manager's build folder";
    EXPECT_EQ(value_of(manager, "Icon"), (manager_dir / "codex-logo.png").string());
    EXPECT_EQ(value_of(manager, "NoDisplay"), "false");
    EXPECT_EQ(value_of(manager, "Terminal"), "false");
    EXPECT_EQ(value_of(read_file(silent_entry()), "Name"), "Pellory 助手");
    EXPECT_EQ(mode_of(silent_entry()), 0644u);
    EXPECT_FALSE(fs::exists("/Applications/Pellory 助手.app")) << "nothing under /Applications";

    EXPECT_TRUE(result.state.silent_shortcut.installed);
    EXPECT_EQ(result.state.management_shortcut.path, manager_entry().string());

    // Repair rewrites a damaged entry and a lost copy, and differs from install only in its message.
    write_file(manager_entry(), "garbage");
    fs::remove(silent_dir / "pellory-runtime");
    auto repaired = install::repair_entrypoints({});
    EXPECT_EQ(repaired.message, "入口已修复。");
    EXPECT_EQ(read_file(manager_entry()), manager);
    EXPECT_EQ(read_file(silent_dir / "pellory-runtime"), "runtime-binary");
    auto installed_json = result.to_json().dump();
    EXPECT_EQ(repaired.to_json().dump(),
              installed_json.replace(installed_json.find("入口已安装。"), std::string("入口已安装。").size(), "入口已修复。"));
}

TEST_F(EntryPoints, WithoutAnIconTheEntryNamesNone) {
    ASSERT_EQ(install::install_entrypoints({}).status, install::ActionStatus::ok);
    EXPECT_EQ(desktop_entry::value_of(read_file(silent_entry()), "Icon"), std::nullopt)
        << "no icon beside the manager: no Icon key pointing at a missing file";
}

TEST_F(EntryPoints, UninstallRemovesExactlyWhatInstallWrote) {
    write_file(applications / "other.desktop", "[Desktop Entry]\n");
    ASSERT_EQ(install::install_entrypoints({}).status, install::ActionStatus::ok);
    auto result = install::uninstall_entrypoints({});
    EXPECT_EQ(result.status, install::ActionStatus::ok);
    EXPECT_EQ(result.message, "入口已卸载。");
    EXPECT_FALSE(fs::exists(silent_entry()));
    EXPECT_FALSE(fs::exists(manager_entry()));
    EXPECT_FALSE(fs::exists(owned / "com.quenby.pelloryassistant")) << "the companion copies go too";
    EXPECT_TRUE(fs::exists(applications / "other.desktop")) << "another application's entry stays";
    EXPECT_FALSE(result.state.silent_shortcut.installed);
    EXPECT_EQ(result.state.silent_shortcut.path, silent_entry().string()) << "a missing entry still names its path";
}

TEST_F(EntryPoints, InspectAndUninstallTreatDanglingLinksAsAbsent) {
    write_file(manager_entry(), "[Desktop Entry]\n");
    fs::create_symlink(home.home() / "nowhere", silent_entry());
    auto state = install::inspect_entrypoints();
    EXPECT_FALSE(state.silent_shortcut.installed);
    EXPECT_TRUE(state.management_shortcut.installed);

    auto result = install::uninstall_entrypoints({});
    EXPECT_EQ(result.status, install::ActionStatus::ok);
    EXPECT_TRUE(fs::is_symlink(silent_entry())) << "a dangling link counts as absent and stays";
    EXPECT_FALSE(fs::exists(manager_entry()));
}

TEST_F(EntryPoints, XdgDataHomeDecidesWhereEntriesGo) {
    const fs::path data = home.home() / "data";
    platform::env::set("XDG_DATA_HOME", data.string());
    auto result = install::install_entrypoints({});
    platform::env::remove("XDG_DATA_HOME");
    ASSERT_EQ(result.status, install::ActionStatus::ok) << result.message;
    EXPECT_TRUE(fs::exists(data / "applications" / "com.quenby.pelloryassistant.desktop"));
    EXPECT_TRUE(fs::exists(data / "pellory-assistant" / "entrypoints" / "com.quenby.pelloryassistant" / "pellory-runtime"));
}

TEST_F(EntryPoints, UninstallWithOwnedDataDeletesTheStateDirectory) {
    write_file(home.state_dir() / "settings.json", "{}");
    InstallOptions options;
    options.remove_owned_data = true;
    auto result = install::uninstall_entrypoints(options);
    EXPECT_EQ(result.status, install::ActionStatus::ok);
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
        EXPECT_EQ(result.status, install::ActionStatus::failed) << c.why;
        EXPECT_EQ(result.message, "安装目录必须是已存在文件夹的绝对路径。") << c.why;
    }
    InstallOptions options;
    options.install_root = (home.home() / "Other").string();
    fs::create_directories(*options.install_root);
    write_file(silent_entry(), "[Desktop Entry]\n");
    write_file(home.home() / "Other" / "com.quenby.pelloryassistant.desktop", "[Desktop Entry]\n");
    auto result = install::uninstall_entrypoints(options);
    EXPECT_EQ(result.status, install::ActionStatus::ok);
    EXPECT_FALSE(fs::exists(home.home() / "Other" / "com.quenby.pelloryassistant.desktop")) << "removed where asked";
    EXPECT_TRUE(result.state.silent_shortcut.installed) << "the answer reports the default root's entries";
}

TEST_F(EntryPoints, CompanionProgramsComeOnlyFromTheManagersOwnFolder) {
    write_file(home.home() / "elsewhere" / "evil", "x");
    InstallOptions options;
    options.launcher_path = (home.home() / "elsewhere" / "evil").string();
    auto result = install::install_entrypoints(options);
    EXPECT_EQ(result.status, install::ActionStatus::failed);
    EXPECT_EQ(result.message, "入口程序只能取自助手自身的应用包。");
    EXPECT_FALSE(fs::exists(silent_entry()));

    options.launcher_path = (exe_dir / "pellory-runtime").string();
    EXPECT_EQ(install::install_entrypoints(options).status, install::ActionStatus::ok);
}

TEST_F(EntryPoints, NeverWritesOrRemovesTheRunningManagersOwnFiles) {
    // A manager started through the management entry runs from that entry point's copy.
    ASSERT_EQ(install::install_entrypoints({}).status, install::ActionStatus::ok);
    const fs::path own = owned / "com.quenby.pelloryassistant.manager" / "pellory-assistant";
    install::testing::set_running_exe(own);
    for (auto result : {install::install_entrypoints({}), install::uninstall_entrypoints({})}) {
        EXPECT_EQ(result.status, install::ActionStatus::failed);
        EXPECT_NE(result.message.find("正在运行的助手自身"), std::string::npos) << result.message;
    }
    EXPECT_EQ(read_file(own), "assistant-binary");
    EXPECT_TRUE(fs::exists(manager_entry()));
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
