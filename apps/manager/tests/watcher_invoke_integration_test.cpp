// The watcher commands through the built tessalo-invoke, in a private HOME.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/invoke.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;

testsupport::InvokeResult invoke(const std::string& name, const fs::path& home) {
    return testsupport::run_invoke({name, "{}"}, home);
}

std::string answer(const char* status, const char* message, bool enabled, const fs::path& flag) {
    return std::string("{\"status\":\"") + status + "\",\"message\":\"" + message + "\",\"enabled\":" +
           (enabled ? "true" : "false") + ",\"disabled_flag\":\"" + flag.string() + "\"}\n";
}

TEST(WatcherInvoke, DisableEnableAndState) {
    testsupport::TempDir home;
    const fs::path flag = home.path() / ".davaz-irozuvo-rorave" / "watcher.disabled";

    auto disabled = invoke("disable_watcher", home.path());
    EXPECT_EQ(disabled.exit_code, 0) << disabled.err;
    EXPECT_EQ(disabled.out, answer("ok", "watcher 已禁用。", false, flag));
    EXPECT_EQ(testsupport::read_file(flag), "disabled");

    EXPECT_EQ(invoke("load_watcher_state", home.path()).out, answer("ok", "watcher 状态已加载。", false, flag));

    EXPECT_EQ(invoke("enable_watcher", home.path()).out, answer("ok", "watcher 已启用。", true, flag));
    EXPECT_FALSE(fs::exists(fs::symlink_status(flag)));
    EXPECT_EQ(invoke("enable_watcher", home.path()).out, answer("ok", "watcher 已启用。", true, flag))
        << "enabling with no flag present succeeds";
    EXPECT_EQ(invoke("load_watcher_state", home.path()).out, answer("ok", "watcher 状态已加载。", true, flag));
    EXPECT_EQ(invoke("uninstall_watcher", home.path()).out, answer("ok", "watcher 已移除。", true, flag));
}

TEST(WatcherInvoke, InstallAlwaysFailsOnThisPlatform) {
    testsupport::TempDir home;
    const fs::path flag = home.path() / ".davaz-irozuvo-rorave" / "watcher.disabled";
    auto r = invoke("install_watcher", home.path());
    EXPECT_EQ(r.exit_code, 0) << "a failed envelope is still an answer";
    EXPECT_EQ(r.out, answer("failed", "安装 watcher 失败：watcher install is only supported on Windows", true, flag));
}

TEST(WatcherInvoke, FlagThatCannotBeRemovedIsAFailedAnswer) {
    testsupport::TempDir home;
    const fs::path flag = home.path() / ".davaz-irozuvo-rorave" / "watcher.disabled";
    fs::create_directories(flag / "inner");  // a folder where the flag file should be
    auto r = invoke("enable_watcher", home.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(r.out.starts_with("{\"status\":\"failed\",\"message\":\"启用 watcher 失败：")) << r.out;
    EXPECT_NE(r.out.find("\"enabled\":false"), std::string::npos) << "the payload still shows the flag: " << r.out;

    auto d = invoke("disable_watcher", home.path());
    EXPECT_TRUE(d.out.starts_with("{\"status\":\"failed\",\"message\":\"禁用 watcher 失败：")) << d.out;
}

TEST(WatcherInvoke, DanglingLinkCountsAsEnabledAndStays) {
    testsupport::TempDir home;
    const fs::path dir = home.path() / ".davaz-irozuvo-rorave";
    fs::create_directories(dir);
    fs::create_symlink(dir / "nowhere", dir / "watcher.disabled");
    auto r = invoke("enable_watcher", home.path());
    EXPECT_EQ(r.out, answer("ok", "watcher 已启用。", true, dir / "watcher.disabled"));
    EXPECT_TRUE(fs::is_symlink(dir / "watcher.disabled")) << "a flag that cannot be examined is left alone";
}

}  // namespace
