// Runs the built tessalo-invoke as the console's test tooling does.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <array>
#include <chrono>
#include <thread>
#include <filesystem>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "support/temp_home.hpp"

extern char** environ;

namespace {

struct RunResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};

/// Runs tessalo-invoke with `args`, HOME set to `home`, feeding `input` on stdin.
RunResult invoke(const std::vector<std::string>& args, const std::filesystem::path& home, const std::string& input = {},
                 const std::vector<std::string>& extra_env = {}) {
    const std::string exe = TESSALO_BINARY_DIR "/bin/tessalo-invoke";
    std::vector<std::string> argv_s{exe};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_s;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        if (entry.rfind("HOME=", 0) == 0 || entry.rfind("CODEX_HOME=", 0) == 0) continue;
        env_s.push_back(entry);
    }
    env_s.push_back("HOME=" + home.string());
    env_s.insert(env_s.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);

    int in[2], out[2], err[2];
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    RunResult result;
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << exe;
        close(in[1]);
        close(out[0]);
        close(err[0]);
        return result;
    }
    if (!input.empty()) {
        EXPECT_EQ(write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    }
    close(in[1]);
    std::array<pollfd, 2> fds{pollfd{out[0], POLLIN, 0}, pollfd{err[0], POLLIN, 0}};
    int open_fds = 2;
    while (open_fds > 0) {
        if (poll(fds.data(), fds.size(), 20000) <= 0) {
            ADD_FAILURE() << "tessalo-invoke did not finish";
            kill(pid, SIGKILL);
            break;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            } else {
                (i == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) close(f.fd);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

TEST(InvokeIntegration, UnknownCommandIsRejectedWithExitTwo) {
    testsupport::TempDir home;
    auto r = invoke({"no_such_command", "{}"}, home.path());
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Command no_such_command not found\n");
}

TEST(InvokeIntegration, AnswersPrintedExactly) {
    testsupport::TempDir home;
    auto caps = invoke({"desktop_capabilities", "{}"}, home.path());
    EXPECT_EQ(caps.exit_code, 0) << caps.err;
    EXPECT_EQ(caps.out, "{\"platform\":\"macos\",\"automaticUpdates\":false,\"managedInstall\":false}\n");
    auto version = invoke({"backend_version", "[]"}, home.path());
    EXPECT_EQ(version.exit_code, 0) << version.err;
    EXPECT_EQ(version.out, "{\"status\":\"ok\",\"message\":\"后端版本已读取。\",\"version\":\"0.1.42\"}\n");
}

TEST(InvokeIntegration, ServeAnswersEveryLineWithItsId) {
    testsupport::TempDir home;
    auto r = invoke({"--serve"}, home.path(),
                    "{\"id\":1,\"cmd\":\"backend_version\",\"args\":{}}\n"
                    "{\"id\":\"b\",\"cmd\":\"nope\",\"args\":{}}\n"
                    "not json\n"
                    "{\"emit\":\"codex-install-progress\",\"payload\":{\"percent\":7}}\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<json::Value> lines;
    std::size_t start = 0;
    while (start < r.out.size()) {
        auto end = r.out.find('\n', start);
        auto line = json::parse_strict(r.out.substr(start, end - start));
        ASSERT_TRUE(line.has_value()) << r.out;
        lines.push_back(*line);
        start = end + 1;
    }
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0]["id"], 1);
    EXPECT_EQ(lines[0]["ok"]["version"], "0.1.42");
    EXPECT_EQ(lines[1]["id"], "b");
    EXPECT_EQ(lines[1]["err"], "Command nope not found");
    EXPECT_TRUE(lines[2]["id"].is_null());
    EXPECT_TRUE(lines[2].contains("err"));
    EXPECT_EQ(json::write_compact(lines[3]), R"({"event":"codex-install-progress","payload":{"percent":7}})");
}

TEST(InvokeIntegration, OpenExternalUrlThroughTheToolFolder) {
    testsupport::TempDir home;
    testsupport::TempDir tools;
    const auto record = home.path() / "opened.txt";
    testsupport::write_file(tools.path() / "xdg-open",
                            "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$HOME/opened.tmp\" && mv \"$HOME/opened.tmp\" \"$HOME/opened.txt\"\n");
    ::chmod((tools.path() / "xdg-open").c_str(), 0755);
    const std::vector<std::string> env{"TESSALO_DEV_TOOL_DIR=" + tools.path().string()};

    auto r = invoke({"open_external_url", R"({"url":" https://x "})"}, home.path(), {}, env);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "{\"status\":\"ok\",\"message\":\"已在系统浏览器打开链接。\",\"url\":\"https://x\"}\n");
    for (int i = 0; i < 500 && !std::filesystem::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(std::filesystem::exists(record)) << "the opener outlives tessalo-invoke and still runs";
    EXPECT_EQ(testsupport::read_file(record), "https://x\n");

    auto refused = invoke({"open_external_url", R"({"url":"ftp://x"})"}, home.path(), {}, env);
    EXPECT_EQ(refused.exit_code, 0);
    EXPECT_EQ(refused.out, "{\"status\":\"failed\",\"message\":\"只允许打开 http 或 https 链接。\"}\n");

    auto missing = invoke({"open_external_url", "{}"}, home.path(), {}, env);
    EXPECT_EQ(missing.exit_code, 2);
    EXPECT_EQ(missing.err,
              "invalid args `url` for command `open_external_url`: command open_external_url missing required key url\n");
}

}  // namespace
