// The watcher commands through the built tessalo-invoke, in a private HOME.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_home.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct RunResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};

RunResult invoke(const std::string& name, const fs::path& home) {
    const std::string exe = TESSALO_BINARY_DIR "/bin/tessalo-invoke";
    std::vector<std::string> argv_s{exe, name, "{}"};
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_s;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        if (entry.rfind("HOME=", 0) != 0) env_s.push_back(entry);
    }
    env_s.push_back("HOME=" + home.string());
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2], err[2];
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    close(err[1]);
    RunResult result;
    if (rc == 0) {
        std::array<pollfd, 2> fds{pollfd{out[0], POLLIN, 0}, pollfd{err[0], POLLIN, 0}};
        int open_fds = 2;
        while (open_fds > 0 && poll(fds.data(), fds.size(), 20000) > 0) {
            for (std::size_t i = 0; i < fds.size(); ++i) {
                if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
                char buf[4096];
                ssize_t n = read(fds[i].fd, buf, sizeof buf);
                if (n <= 0) {
                    fds[i].fd = -1;
                    --open_fds;
                } else {
                    (i == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
                }
            }
        }
        int status = 0;
        waitpid(pid, &status, 0);
        result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    } else {
        ADD_FAILURE() << "cannot start " << exe;
    }
    close(out[0]);
    close(err[0]);
    return result;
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
