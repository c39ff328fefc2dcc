// The installed form for one user: the bundle the updater accepts, the menu entry and the
// icon; reinstalling, refusing while a manager runs from the bundle, and uninstalling.

#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "tessalo/base/version.hpp"
#include "tessalo/core/desktop_entry/desktop_entry.hpp"
#include "installer/installer.hpp"
#include "tessalo/core/update_install/update_install.hpp"
#include "tessalo/platform/env.hpp"
#include "tessalo/platform/process.hpp"
#include "tessalo/platform/shell.hpp"
#include "support/temp_home.hpp"
#include "support/update_fixture.hpp"
#include "support/write_fault.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::write_file;

const fs::path kIcon = fs::path(TESSALO_SOURCE_DIR) / "apps/installer/pellory-assistant.png";

// Every file (not folder) below `dir`, relative to it.
std::vector<std::string> files_below(const fs::path& dir) {
    std::vector<std::string> out;
    if (!fs::exists(dir)) return out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (!e.is_directory() || e.is_symlink()) out.push_back(fs::relative(e.path(), dir).string());
    std::sort(out.begin(), out.end());
    return out;
}

// What an install puts in the lib folder.
const std::vector<std::string> kBundleFiles = {
    "Pellory 助手.app/Contents/Helpers/pellory-install", "Pellory 助手.app/Contents/Helpers/pellory-updater",
    "Pellory 助手.app/Contents/Info.plist", "Pellory 助手.app/Contents/MacOS/PelloryAssistantManager",
    "Pellory 助手.app/Contents/Resources/com.pellory.assistant.manager.png"};

class PelloryInstall : public ::testing::Test {
protected:
    void SetUp() override {
        auto l = pellory_install::user_layout();
        ASSERT_TRUE(l) << l.error().full();
        layout = *l;
        sources = {testsupport::fake_manager_binary(), testsupport::built_updater_binary(), TESSALO_INSTALLER_BIN,
                   kIcon, std::string(tessalo::kVersion)};
    }
    void TearDown() override { testsupport::end_children(); }

    fs::path manager() const { return layout.bundle / std::string(update_install::MANAGER_EXECUTABLE_PATH); }

    testsupport::TempHome home;
    pellory_install::Layout layout;
    pellory_install::BundleSources sources;
};

TEST_F(PelloryInstall, InstallsABundleTheUpdaterAcceptsWithItsEntryAndIcon) {
    const fs::path h = home.home();
    EXPECT_EQ(layout.bundle, h / ".local/lib/pellory-assistant/Pellory 助手.app");
    EXPECT_EQ(layout.entry, h / ".local/share/applications/com.pellory.assistant.manager.desktop")
        << "named after the window's application id, apart from the entry points' files";
    EXPECT_EQ(layout.icon, h / ".local/share/icons/hicolor/64x64/apps/com.pellory.assistant.manager.png");

    auto installed = pellory_install::install(sources, layout);
    ASSERT_TRUE(installed) << installed.error().full();

    EXPECT_TRUE(update_install::verify_app(layout.bundle, tessalo::kVersion))
        << "the installed bundle is one the updater verifies as this build's version, so it can be updated";
    EXPECT_EQ(read_file(manager()), read_file(sources.manager));
    EXPECT_EQ(read_file(layout.bundle / "Contents/Helpers/pellory-updater"), read_file(sources.updater));
    EXPECT_EQ(fs::status(manager()).permissions(), fs::perms(0755));
    EXPECT_EQ(read_file(layout.icon), read_file(kIcon));
    EXPECT_EQ(read_file(layout.bundle / "Contents/Resources/com.pellory.assistant.manager.png"), read_file(kIcon));

    const std::string entry = read_file(layout.entry);
    EXPECT_EQ(desktop_entry::value_of(entry, "Exec"), "\"" + manager().string() + "\"")
        << "the installed executable, quoted for its space";
    EXPECT_EQ(desktop_entry::value_of(entry, "StartupWMClass"), std::string(platform::MANAGER_APP_ID))
        << "the desktop matches the window to its entry by the application id";
    EXPECT_EQ(desktop_entry::value_of(entry, "Icon"), std::string(platform::MANAGER_APP_ID));
    EXPECT_EQ(desktop_entry::value_of(entry, "Name"), "Pellory 助手");
    EXPECT_EQ(fs::status(layout.entry).permissions(), fs::perms(0644));

    if (fs::exists("/usr/bin/desktop-file-validate")) {
        const auto checked = platform::process::run("/usr/bin/desktop-file-validate", {layout.entry.string()});
        ASSERT_TRUE(checked);
        EXPECT_EQ(checked->exit_code, 0) << checked->out << checked->err;
        EXPECT_EQ(checked->out + checked->err, "") << "not even a hint";
    }
}

TEST_F(PelloryInstall, ReinstallingReplacesTheBundleWholeAndLeavesNothingBeside) {
    ASSERT_TRUE(pellory_install::install(sources, layout));
    write_file(layout.bundle / "Contents/Resources/stale", "from an older install");
    sources.version = "0.1.50";
    auto again = pellory_install::install(sources, layout);
    ASSERT_TRUE(again) << again.error().full();
    EXPECT_TRUE(update_install::verify_app(layout.bundle, "0.1.50")) << "the new bundle's Info.plist";
    EXPECT_FALSE(fs::exists(layout.bundle / "Contents/Resources/stale")) << "the old bundle went as a whole";
    EXPECT_EQ(files_below(layout.lib_dir), kBundleFiles) << "no temporary bundle stays beside the installed one";
}

TEST_F(PelloryInstall, ARunningManagerIsNeverTouched) {
    ASSERT_TRUE(pellory_install::install(sources, layout));
    struct stat before {};
    ASSERT_EQ(::stat(manager().c_str(), &before), 0);
    auto pid = platform::process::spawn_child(manager(), {});
    ASSERT_TRUE(pid);
    // The check reads /proc, so the child must have executed the program first.
    for (int i = 0; i < 100 && !pellory_install::running_from(layout.lib_dir).value_or(std::nullopt); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));

    struct Case {
        const char* name;
        std::function<tessalo::Result<void>()> run;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"install", [&] { return pellory_install::install(sources, layout); },
         "Pellory 助手正在运行（进程 " + std::to_string(*pid) + "），请先退出后再安装。"},
        {"uninstall", [&] { return pellory_install::uninstall(layout); },
         "Pellory 助手正在运行（进程 " + std::to_string(*pid) + "），请先退出后再卸载。"},
    };
    for (const auto& c : cases) {
        auto r = c.run();
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().full(), c.expected) << c.name;
        struct stat st {};
        ASSERT_EQ(::stat(manager().c_str(), &st), 0) << c.name;
        EXPECT_EQ(st.st_ino, before.st_ino) << c.name << ": the running program's file stays";
        EXPECT_TRUE(fs::exists(layout.entry)) << c.name;
    }
    ::kill(*pid, SIGKILL);
    (void)platform::process::wait_child(*pid);
    EXPECT_TRUE(pellory_install::install(sources, layout)) << "once it has ended, installing works";
}

TEST_F(PelloryInstall, UninstallRemovesEveryFileOfTheInstallAndOnlyThose) {
    ASSERT_TRUE(pellory_install::install(sources, layout));
    // What the updater leaves beside the bundle after an update.
    const fs::path staging = layout.lib_dir / ".pellory-assistant-update-ab12cd";
    testsupport::make_manager_bundle(staging / "previous.app");
    fs::create_directories(staging / "mount");
    write_file(home.home() / ".local/share/applications/other.desktop", "[Desktop Entry]\n");

    ASSERT_TRUE(pellory_install::uninstall(layout));
    EXPECT_EQ(files_below(home.home()), std::vector<std::string>{".local/share/applications/other.desktop"})
        << "every file of the install is gone, another program's entry stays";
    EXPECT_FALSE(fs::exists(layout.lib_dir));
    EXPECT_TRUE(pellory_install::uninstall(layout)) << "uninstalling again is fine";

    // Something that is not ours in the lib folder keeps the folder.
    ASSERT_TRUE(pellory_install::install(sources, layout));
    write_file(layout.lib_dir / "notes.txt", "mine");
    ASSERT_TRUE(pellory_install::uninstall(layout));
    EXPECT_EQ(files_below(layout.lib_dir), std::vector<std::string>{"notes.txt"});
}

TEST_F(PelloryInstall, AKillAtAnyStepLeavesAWholeBundleAndTheNextRunCleansUp) {
    // Every write, flush, rename and removal of an install and of an uninstall reports to the
    // write-step seam; the child is killed right before step `kill_at`, then a second run in
    // this process must succeed and leave exactly its own result.
    struct Case {
        const char* name;
        std::function<bool()> killed_run;
        std::function<tessalo::Result<void>()> next_run;
        std::vector<std::string> files_after;  // below the lib folder
    };
    const auto install = [&] { return pellory_install::install(sources, layout); };
    const auto uninstall = [&] { return pellory_install::uninstall(layout); };
    const std::vector<Case> cases = {
        {"reinstall, then install", [&] { return bool(install()); }, install, kBundleFiles},
        {"reinstall, then uninstall", [&] { return bool(install()); }, uninstall, {}},
        {"uninstall, then uninstall", [&] { return bool(uninstall()); }, uninstall, {}},
        {"uninstall, then install", [&] { return bool(uninstall()); }, install, kBundleFiles},
    };
    for (const auto& c : cases) {
        int steps = 0;
        for (int kill_at = 0; kill_at < 200; ++kill_at) {
            SCOPED_TRACE(testing::Message() << c.name << ", killed before step " << kill_at);
            fs::remove_all(home.home() / ".local");
            sources.version = "0.1.41";  // an older install is in place
            ASSERT_TRUE(pellory_install::install(sources, layout));
            sources.version = std::string(tessalo::kVersion);
            if (testsupport::killed_at_write_step(kill_at, c.killed_run) != -1) {
                steps = kill_at;
                break;
            }
            if (fs::exists(layout.bundle)) {
                EXPECT_TRUE(update_install::verify_app(layout.bundle, "0.1.41") ||
                            update_install::verify_app(layout.bundle, tessalo::kVersion))
                    << "the bundle in place is the old one or the new one, whole";
            }
            auto next = c.next_run();
            ASSERT_TRUE(next) << next.error().full();
            EXPECT_EQ(files_below(layout.lib_dir), c.files_after)
                << "no abandoned bundle stays beside the installed one after the next run";
            if (!c.files_after.empty()) {
                EXPECT_TRUE(update_install::verify_app(layout.bundle, tessalo::kVersion));
                EXPECT_TRUE(fs::exists(layout.entry));
            } else {
                EXPECT_FALSE(fs::exists(layout.entry));
                EXPECT_FALSE(fs::exists(layout.icon));
            }
        }
        EXPECT_GT(steps, 3) << c.name << ": the run was killed at each of its steps before it could finish";
    }
}

TEST_F(PelloryInstall, AFolderALiveInstallHoldsIsNeverTakenForAbandoned) {
    ASSERT_TRUE(pellory_install::install(sources, layout));
    const fs::path held = layout.lib_dir / ".installing-held";
    const fs::path left = layout.lib_dir / ".installing-left";
    for (const auto& d : {held, left}) testsupport::make_manager_bundle(d);
    auto lock = tessalo::FileLock::try_take(tessalo::UniqueFd(::open(held.c_str(), O_RDONLY | O_DIRECTORY)));
    ASSERT_TRUE(lock);
    ASSERT_TRUE(pellory_install::install(sources, layout));
    EXPECT_TRUE(fs::exists(held)) << "its writer still holds its lock";
    EXPECT_FALSE(fs::exists(left)) << "nobody holds it: a killed install's leftover";
}

TEST_F(PelloryInstall, TheBundleUninstallsItselfAsRunShDoes) {
    platform::process::Options options;
    options.environment = {"HOME=" + home.home().string(), "PATH=/usr/bin:/bin"};
    const auto by_program = platform::process::run(
        TESSALO_INSTALLER_BIN,
        {"install", "--manager=" + sources.manager.string(), "--updater=" + sources.updater.string(),
         "--icon=" + kIcon.string()},
        options);
    ASSERT_TRUE(by_program && by_program->exit_code == 0) << (by_program ? by_program->err : "");
    const fs::path own = layout.bundle / "Contents/Helpers/pellory-install";
    EXPECT_EQ(read_file(own), read_file(TESSALO_INSTALLER_BIN)) << "the program copies itself into the bundle";
    EXPECT_EQ(fs::status(own).permissions(), fs::perms(0755));
    write_file(home.home() / ".local/share/applications/other.desktop", "[Desktop Entry]\n");

    const auto removed = platform::process::run(own, {"uninstall"}, options);
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->exit_code, 0) << removed->err << ": a program of the bundle may remove it (it is not the manager)";
    EXPECT_EQ(removed->out, "已卸载 Pellory 助手。\n");
    EXPECT_EQ(files_below(home.home()), std::vector<std::string>{".local/share/applications/other.desktop"})
        << "what ./run.sh --uninstall removes, and only that";
    EXPECT_FALSE(fs::exists(layout.lib_dir));
}

TEST_F(PelloryInstall, TheProgramSaysWhatItDidInChinese) {
    platform::process::Options options;
    options.environment = {"HOME=" + home.home().string(), "PATH=/usr/bin:/bin"};
    const fs::path program = TESSALO_INSTALLER_BIN;
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exit_code;
        std::string out;
        std::string err_start;
    };
    const std::vector<Case> cases = {
        {"install",
         {"install", "--manager=" + sources.manager.string(), "--updater=" + sources.updater.string(),
          "--icon=" + kIcon.string()},
         0,
         "已安装 Pellory 助手 " + std::string(tessalo::kVersion) + "：" + layout.bundle.string() +
             "\n应用菜单中的“Pellory 助手”即可启动。\n",
         ""},
        {"install with a missing file",
         {"install", "--manager=/nonexistent/manager", "--updater=" + sources.updater.string(),
          "--icon=" + kIcon.string()},
         1, "", "安装失败：找不到安装所需的文件：/nonexistent/manager"},
        {"uninstall", {"uninstall"}, 0, "已卸载 Pellory 助手。\n", ""},
        {"no command", {}, 64, "", "用法："},
        {"install without its files", {"install"}, 64, "", "用法："},
    };
    for (const auto& c : cases) {
        auto r = platform::process::run(program, c.args, options);
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(r->exit_code, c.exit_code) << c.name << ": " << r->err;
        EXPECT_EQ(r->out, c.out) << c.name;
        EXPECT_TRUE(r->err.starts_with(c.err_start)) << c.name << ": " << r->err;
    }
    EXPECT_FALSE(fs::exists(layout.bundle)) << "the failed install left no bundle, and uninstall removed the first";
}

}  // namespace
