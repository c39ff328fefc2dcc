// The home page's launch through the real dispatcher, on a fixture Codex app whose
// executable is the compiled fake Codex program.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <thread>

#include "tessalo/core/connection_record/connection_record.hpp"
#include "tessalo/core/credentials/assistant_credentials.hpp"
#include "tessalo/core/json/json.hpp"
#include "tessalo/core/launch/launch.hpp"
#include "tessalo/platform/proc.hpp"
#include "tessalo/platform/tools.hpp"
#include "tessalo/core/codex_app/codex_app.hpp"
#include "tessalo/platform/endpoints.hpp"
#include "tessalo/platform/env.hpp"
#include "support/codex_app_fixture.hpp"
#include "support/invoke.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::read_file;

constexpr const char* kOpened = "Codex 已打开，请在 Codex 中选择模型并开始任务。";
constexpr const char* kActivated =
    "已打开正在运行的 Codex。如需应用新的账号或模型，请保存任务并退出 Codex 后再次启动。";

class Launch : public ::testing::Test {
protected:
    void SetUp() override {
        tools = home.home() / "tools";
        testsupport::write_tool(tools, "lipo", "echo 'x86_64 arm64'");
        testsupport::write_tool(tools, "sw_vers", "echo 14.5");
        apps = home.home() / "Applications-root";
        app = fs::canonical(testsupport::make_codex_app(apps / "Codex.app"));
        // The command-line tool inside the app fails, so the launch uses the embedded catalog.
        testsupport::write_tool(app / "Contents" / "Resources", "codex", "exit 1");
        env = {{"TESSALO_DEV_TOOL_DIR", tools.string()}, {"TESSALO_DEV_APPLICATIONS_ROOTS", apps.string()},
               {"TESSALO_FAKE_CODEX_LIFETIME_MS", "30000"}};
    }
    void TearDown() override { end_codex_of(app); }

    /// Ends every fake Codex this test started for `which` (found by its executable, never by name).
    static void end_codex_of(const fs::path& which) {
        for (int i = 0; i < 20; ++i) {
            auto pid = codex_app::codex_process_id(which);
            if (!pid || !*pid) break;
            ::kill(**pid, SIGKILL);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    /// A signed-in account with its cloud key and connection record, as the connection
    /// commands leave them.
    void sign_in(const std::string& account_id, const std::string& record_account,
                 std::vector<std::string> models = {"gpt-5.5", "gpt-6-sol"}) {
        json::Value session = {{"accessToken", "access-token-1"},
                               {"refreshToken", "refresh-token-1"},
                               {"account", {{"id", account_id}, {"email", "a@example.com"}, {"displayName", "A"}, {"balance", 1}}}};
        ASSERT_TRUE(credentials::store_secret_at(credentials::session_key, session.dump()));
        ASSERT_TRUE(credentials::store_api_key("sk-cloud-test-key-123456"));
        connection_record::PelloryConnectionMetadata record;
        record.accountId = record_account;
        record.baseUrl = platform::Endpoints::current().approved_base_urls.front();
        record.defaultModel = models.front();
        record.models = std::move(models);
        record.channel = "free";
        record.installationId = "9b2d6a4e-0000-4000-8000-000000000001";
        ASSERT_TRUE(connection_record::save_pellory_connection_metadata(record));
    }

    testsupport::TempHome home;
    fs::path tools, apps, app;
    std::map<std::string, std::string> env;
};

TEST_F(Launch, OpensCodexWithTheCloudEntryThenOnlyActivatesTheRunningApp) {
    sign_in("acct-1", "acct-1");
    const fs::path codex = home.codex_home();
    testsupport::write_file(codex / "config.toml", "# mine\n[projects.\"/work\"]\ntrust_level = \"trusted\"\n");

    auto first = testsupport::run_invoke_env({"launch_macos_codex", R"({"model":""})"}, home.home(), env);
    ASSERT_EQ(first.exit_code, 0) << first.err;
    EXPECT_EQ(first.answer(), std::string(R"({"status":"ok","message":")") + kOpened + "\"}");
    const std::string config = read_file(codex / "config.toml");
    EXPECT_NE(config.find("model_provider"), std::string::npos) << config;
    EXPECT_NE(config.find("[projects.\"/work\"]\ntrust_level = \"trusted\"\n"), std::string::npos) << "the user's table stays";
    EXPECT_TRUE(fs::exists(codex / "auth.json"));
    EXPECT_TRUE(fs::exists(codex / "model-catalogs" / "pellory.json"));
    auto running = codex_app::codex_process_id(app);
    ASSERT_TRUE(running && *running) << "the fake Codex was started";

    const std::string log = read_file(home.state_dir() / "tessalo.log");
    EXPECT_NE(log.find(R"("event":"pellory_catalog_selected","detail":{"source":"bundled")"), std::string::npos) << log;

    const auto before = fs::last_write_time(codex / "config.toml");
    const auto auth_before = fs::last_write_time(codex / "auth.json");
    auto second = testsupport::run_invoke_env({"launch_macos_codex", R"({"model":""})"}, home.home(), env);
    ASSERT_EQ(second.exit_code, 0) << second.err;
    EXPECT_EQ(second.answer(), std::string(R"({"status":"ok","message":")") + kActivated + "\"}");
    EXPECT_EQ(fs::last_write_time(codex / "config.toml"), before) << "a running Codex gets no new configuration";
    EXPECT_EQ(fs::last_write_time(codex / "auth.json"), auth_before);
}

TEST_F(Launch, RefusalsAnswerTheirMessagesAndWriteNothing) {
    sign_in("acct-1", "acct-2");
    auto other_account = testsupport::run_invoke_env({"launch_macos_codex", R"({"model":""})"}, home.home(), env);
    EXPECT_NE(other_account.answer().find("当前账号尚未准备连接，请重试"), std::string::npos) << other_account.answer();
    EXPECT_FALSE(fs::exists(home.codex_home() / "config.toml"));
    EXPECT_NE(read_file(home.state_dir() / "tessalo.log").find(R"("native_launch_failed","detail":{"platform":"macos","stage":"prepare_or_open"})"),
              std::string::npos);

    sign_in("acct-1", "acct-1");
    auto custom = env;
    fs::create_directories(home.home() / "elsewhere");
    custom["CODEX_HOME"] = (home.home() / "elsewhere").string();
    auto moved = testsupport::run_invoke_env({"launch_macos_codex", R"({"model":""})"}, home.home(), custom);
    EXPECT_NE(moved.answer().find("macOS 版本请使用当前用户默认 Codex 目录；自定义 CODEX_HOME 暂未验证"), std::string::npos)
        << moved.answer();

    // A record removed meanwhile (a sign-out in another process) answers in Chinese too.
    fs::remove(connection_record::pellory_connection_path());
    auto removed = testsupport::run_invoke_env({"launch_macos_codex", R"({"model":""})"}, home.home(), env);
    EXPECT_EQ(removed.answer(), R"({"status":"failed","message":"当前账号尚未准备连接，请重试"})")
        << "never the system's \"No such file or directory\"";
    EXPECT_FALSE(fs::exists(home.codex_home() / "auth.json"));

    auto no_app = env;
    no_app["TESSALO_DEV_APPLICATIONS_ROOTS"] = (home.home() / "empty").string();
    auto missing = testsupport::run_invoke_env({"launch_macos_codex", R"({"model":""})"}, home.home(), no_app);
    EXPECT_EQ(missing.answer(), R"({"status":"failed","message":"请先安装或选择有效的 Codex.app"})");
    EXPECT_FALSE(fs::exists(home.codex_home() / "config.toml"));
}

TEST_F(Launch, SelectionStoresTheCanonicalPathAndRefusesABrokenBundle) {
    fs::create_symlink(app, home.home() / "link.app");
    auto chosen = testsupport::run_invoke_env({"select_macos_codex", json::Value({{"path", (home.home() / "link.app").string()}}).dump()},
                                              home.home(), env);
    EXPECT_EQ(chosen.answer(), R"({"status":"ok","message":"已选择 Codex，请重新检测。"})") << chosen.err;
    EXPECT_NE(read_file(home.state_dir() / "settings.json").find(app.string()), std::string::npos);

    testsupport::CodexAppSpec other;
    other.identifier = "com.example.notes";
    auto notes = testsupport::make_codex_app(home.home() / "Notes.app", other);
    auto refused = testsupport::run_invoke_env({"select_macos_codex", json::Value({{"path", notes.string()}}).dump()}, home.home(), env);
    EXPECT_EQ(refused.answer(), R"({"status":"failed","message":"所选应用不是 Codex"})");
    EXPECT_NE(read_file(home.state_dir() / "settings.json").find(app.string()), std::string::npos) << "settings unchanged";
}

// The Linux package (`/usr/lib/chatgpt`'s shape) reached through the dev Applications roots.
class LinuxLaunch : public Launch {
protected:
    void SetUp() override {
        Launch::SetUp();
        linux_apps = home.home() / "usr-lib";
        root = fs::canonical(testsupport::make_linux_codex_app(linux_apps / "chatgpt"));
        env["TESSALO_DEV_APPLICATIONS_ROOTS"] = linux_apps.string();
    }
    void TearDown() override {
        end_codex_of(root);
        Launch::TearDown();
    }
    fs::path linux_apps, root;
    // Models of the real Codex catalog that the package's command-line tool prints.
    const std::vector<std::string> kNativeModels = {"gpt-5.2-codex", "gpt-5.2"};
};

TEST_F(LinuxLaunch, OverviewFindsThePackageAndTheLaunchWritesTheConnectionAndStartsIt) {
    auto overview = testsupport::run_invoke_env({"load_overview", "{}"}, home.home(), env);
    ASSERT_EQ(overview.exit_code, 0) << overview.err;
    auto answer = json::parse_strict(overview.answer()).value();
    EXPECT_EQ(answer["codex_app"], json::Value({{"status", "found"}, {"path", root.string()}})) << overview.answer();
    EXPECT_EQ(answer["codex_version"], "26.915.31945") << "the version is the package metadata's, not Electron's";

    sign_in("acct-1", "acct-1", kNativeModels);
    auto launched = testsupport::run_invoke_env({"launch_macos_codex", R"({"model":""})"}, home.home(), env);
    ASSERT_EQ(launched.exit_code, 0) << launched.err;
    EXPECT_EQ(launched.answer(), std::string(R"({"status":"ok","message":")") + kOpened + "\"}");
    const std::string config = read_file(home.codex_home() / "config.toml");
    EXPECT_NE(config.find("model_provider"), std::string::npos) << config;
    EXPECT_NE(read_file(home.codex_home() / "auth.json").find("sk-cloud-test-key-123456"), std::string::npos)
        << "the connection's key is written for Codex";
    EXPECT_TRUE(fs::exists(home.codex_home() / "model-catalogs" / "pellory.json"));
    EXPECT_NE(read_file(home.state_dir() / "tessalo.log").find(R"("source":"native","native_version":"0.160.0")"),
              std::string::npos)
        << "the catalog comes from the command-line tool inside the package (resources/codex)";

    auto pid = codex_app::codex_process_id(root);
    ASSERT_TRUE(pid && *pid) << "the package's ChatGPT runs";
    EXPECT_EQ(platform::exe_path_of_pid(**pid).value(), root / "ChatGPT");
    EXPECT_EQ(::getsid(**pid), **pid) << "started in a session of its own, not as the manager's child";
}

TEST_F(LinuxLaunch, SelectionStoresTheInstallRootForEveryNameOfIt) {
    fs::create_directories(home.home() / "bin");
    fs::create_symlink(root / "codex-launcher", home.home() / "bin" / "chatgpt");
    for (const fs::path& chosen :
         {root, root / "ChatGPT", root / "codex-launcher", home.home() / "bin" / "chatgpt", root / "resources"}) {
        testsupport::write_file(home.state_dir() / "settings.json", "{}");
        auto answer = testsupport::run_invoke_env({"select_macos_codex", json::Value({{"path", chosen.string()}}).dump()},
                                                  home.home(), env);
        EXPECT_EQ(answer.answer(), R"({"status":"ok","message":"已选择 Codex，请重新检测。"})") << chosen << answer.err;
        auto settings = json::parse_strict(read_file(home.state_dir() / "settings.json")).value();
        EXPECT_EQ(settings["codexAppPath"], root.string()) << chosen << ": the install root is stored";
    }

    fs::permissions(root / "ChatGPT", fs::perms(0644));
    auto refused = testsupport::run_invoke_env({"select_macos_codex", json::Value({{"path", (root / "ChatGPT").string()}}).dump()},
                                               home.home(), env);
    EXPECT_EQ(refused.answer(), R"({"status":"failed","message":"Codex 启动入口不可执行"})")
        << "the root is checked, so the executable's own fault is named";
}

// A package whose ChatGPT ends after one second never counts as running; the timings seam
// keeps the deadline short so the test does not wait the full fifteen seconds.
TEST_F(LinuxLaunch, AnAppThatEndsAfterOneSecondFailsAtTheDeadline) {
    sign_in("acct-1", "acct-1", kNativeModels);
    platform::Timings quick;
    quick.activation_poll = std::chrono::milliseconds(100);
    quick.activation_stable = std::chrono::milliseconds(1500);
    quick.activation_timeout = std::chrono::milliseconds(3000);
    testsupport::ToolsOverride guard(tools, {linux_apps}, quick);
    platform::env::set("TESSALO_FAKE_CODEX_LIFETIME_MS", "1000");
    const auto started = std::chrono::steady_clock::now();
    auto answer = launch::launch_macos_codex("");
    const auto took = std::chrono::steady_clock::now() - started;
    platform::env::remove("TESSALO_FAKE_CODEX_LIFETIME_MS");
    ASSERT_FALSE(answer) << "a start that does not stay up is a failure";
    EXPECT_EQ(answer.error().message(), "Codex 未持续运行，请重新检查安装位置后再启动。");
    EXPECT_GE(took, std::chrono::milliseconds(3000)) << "the answer comes at the deadline, not before";
    EXPECT_TRUE(fs::exists(home.codex_home() / "auth.json")) << "the connection written before the start stays";
}

}  // namespace
