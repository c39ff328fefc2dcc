// Runs the built tessalo-invoke as the console's test tooling does.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tessalo/core/json/json.hpp"
#include "support/invoke.hpp"
#include "support/temp_home.hpp"

namespace {

/// tessalo-invoke through the shared runner, optionally with extra environment.
testsupport::InvokeResult invoke(const std::vector<std::string>& args, const std::filesystem::path& home,
                                 const std::string& input = {}, const std::map<std::string, std::string>& extra = {}) {
    return testsupport::run_invoke_env(args, home, extra, input);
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
    const std::map<std::string, std::string> env{{"TESSALO_DEV_TOOL_DIR", tools.path().string()}};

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
