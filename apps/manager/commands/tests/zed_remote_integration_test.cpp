// The three Zed remote-project commands through the real dispatcher and command table, in a
// private HOME, with a recording fake `zed` (and `open`) in the dev tool folder and the clock
// fixed, so the registry and the list can be compared with golden files.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "manager/bridge/dispatcher.hpp"
#include "tessalo/platform/clock.hpp"
#include "tessalo/platform/env.hpp"
#include "tessalo/platform/tools.hpp"
#include "support/sqlite_fixture.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::sqlite_exec;
using testsupport::write_file;

fs::path golden_dir() { return fs::path(TESSALO_SOURCE_DIR) / "apps/manager/commands/tests/golden"; }

constexpr std::int64_t kNow = 1'767'225'600'000;  // 2026-01-01T00:00:00Z

class ZedRemoteCommands : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Clock::set_override(platform::Clock::Fixed{kNow, 0});
        m_saved_path = platform::env::get("PATH");
        platform::env::set("PATH", (home.home() / "no-bin").string());
        fs::create_directories(m_apps.path());
        use_tools(true);
    }
    void TearDown() override {
        platform::Tools::set_override(std::nullopt);
        platform::Clock::set_override(std::nullopt);
        if (m_saved_path) platform::env::set("PATH", *m_saved_path);
        else platform::env::remove("PATH");
    }

    /// The tool folder, with a fake `zed` or without one, and Applications roots of our own.
    void use_tools(bool with_zed) {
        for (const char* tool : {"zed", "open"}) {
            const fs::path fake = m_tools.path() / tool;
            fs::remove(fake);
            if (std::string_view(tool) == "zed" && !with_zed) continue;
            // Each run writes its arguments, one per line, then renames the file into place, so
            // the test never reads half a record.
            write_file(fake, "#!/bin/sh\nout=\"" + m_runs.path().string() + "/" + tool + "-$$\"\n"
                             "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out.tmp\"\n/bin/mv \"$out.tmp\" \"$out\"\n");
            fs::permissions(fake, fs::perms(0755));
        }
        platform::Tools::set_override(
            platform::Tools::compiled().set_tool_dir(m_tools.path()).set_applications_roots({m_apps.path()}));
    }

    /// The arguments of the one recorded run, waiting for it (the tool is not waited for).
    std::string next_run() {
        for (int i = 0; i < 500; ++i) {
            for (const auto& entry : fs::directory_iterator(m_runs.path())) {
                if (entry.path().extension() == ".tmp") continue;
                std::string name = entry.path().filename().string();
                std::string text = read_file(entry.path());
                fs::remove(entry.path());
                return name.substr(0, name.find('-')) + ": " + text;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return "no run";
    }

    std::string call(std::string name, json::Value args) {
        std::optional<bridge::Answer> got;
        bridge::Dispatcher().dispatch(std::move(name), std::move(args), "main", [&](bridge::Answer a) { got = std::move(a); });
        EXPECT_TRUE(got.has_value()) << "synchronous commands answer at once";
        if (!got) return {};
        return got->has_value() ? **got : "rejected: " + got->error();
    }

    fs::path registry() const { return home.state_dir() / "zed_remote_projects.json"; }

    /// Codex's desktop state and session database of a user with two SSH hosts.
    void codex_fixture() const {
        fs::create_directories(home.codex_home());
        fs::copy_file(golden_dir() / "zed-codex-global-state.json", home.codex_home() / ".codex-global-state.json");
        sqlite_exec(home.codex_home() / "state_5.sqlite",
                    "CREATE TABLE threads(id TEXT PRIMARY KEY, cwd TEXT, title TEXT);"
                    "INSERT INTO threads VALUES"
                    "('019a-1','/home/dev/shop/services/api','api work'),"
                    "('019a-2','/home/dev/shop/services/api','again'),"
                    "('019a-3','/srv/www/blog','blog'),"
                    "('019a-4','/Users/me/local-only','local'),"
                    "('019a-5','','empty'),"
                    "('019a-6','/opt/ml/train','ml');");
    }

    testsupport::TempHome home;
    testsupport::TempDir m_tools;
    testsupport::TempDir m_runs;
    testsupport::TempDir m_apps;
    std::optional<std::string> m_saved_path;
};

}  // namespace

TEST_F(ZedRemoteCommands, OpenRunsZedWithTheStrategyFlagAndRemembers) {
    const struct {
        std::string strategy;
        std::string run;
        std::string answered;
    } cases[] = {
        {"", "zed: -a\nssh://localhost/srv/app\n", "addToFocusedWorkspace"},
        {R"(,"strategy":"newWindow")", "zed: -n\nssh://localhost/srv/app\n", "newWindow"},
        {R"(,"strategy":"reuseWindow")", "zed: -r\nssh://localhost/srv/app\n", "reuseWindow"},
        {R"(,"strategy":"default")", "zed: ssh://localhost/srv/app\n", "default"},
        {R"(,"strategy":{"newWindow":null})", "zed: -n\nssh://localhost/srv/app\n", "newWindow"},
        {R"(,"strategy":"NewWindow")", "zed: -a\nssh://localhost/srv/app\n", "addToFocusedWorkspace"},
        {R"(,"strategy":null)", "zed: -a\nssh://localhost/srv/app\n", "addToFocusedWorkspace"},
    };
    for (const auto& c : cases) {
        const std::string answer =
            call("open_zed_remote", json::Value::parse(R"({"payload":{"ssh":{"host":"localhost"},"path":"/srv/app")" + c.strategy + "}}"));
        EXPECT_EQ(answer, R"({"status":"ok","message":"已在 Zed Remote 打开项目。","url":"ssh://localhost/srv/app","strategy":")" +
                              c.answered + R"("})");
        EXPECT_EQ(next_run(), c.run) << c.strategy;
    }

    // A second project, opened later, with a label and a host id; then the first again.
    platform::Clock::set_override(platform::Clock::Fixed{kNow + 60'000, 0});
    EXPECT_NE(call("open_zed_remote", json::Value::parse(R"({"payload":{"ssh":{"host":"dev@[::1]:2222"},"path":" /srv/my app ",
              "hostId":" remote-ssh-build ","label":"My app","strategy":"reuseWindow"}})"))
                  .find(R"("url":"ssh://dev@[::1]:2222/srv/my%20app","strategy":"reuseWindow")"),
              std::string::npos);
    EXPECT_EQ(next_run(), "zed: -r\nssh://dev@[::1]:2222/srv/my%20app\n");
    platform::Clock::set_override(platform::Clock::Fixed{kNow + 120'000, 0});
    call("open_zed_remote", json::Value::parse(R"({"payload":{"ssh":{"host":"localhost"},"path":"/srv/app","label":"ignored"}})"));
    EXPECT_EQ(next_run(), "zed: -a\nssh://localhost/srv/app\n");
    EXPECT_EQ(read_file(registry()), read_file(golden_dir() / "zed_remote_projects.json"));

    // "remember": false opens without touching the registry; the string "false" still remembers.
    const std::string before = read_file(registry());
    platform::Clock::set_override(platform::Clock::Fixed{kNow + 180'000, 0});
    call("open_zed_remote", json::Value::parse(R"({"payload":{"ssh":{"host":"other"},"path":"/x","remember":false}})"));
    EXPECT_EQ(next_run(), "zed: -a\nssh://other/x\n");
    EXPECT_EQ(read_file(registry()), before);
    call("open_zed_remote", json::Value::parse(R"({"payload":{"ssh":{"host":"other"},"path":"/x","remember":"false"}})"));
    EXPECT_EQ(next_run(), "zed: -a\nssh://other/x\n");
    EXPECT_NE(read_file(registry()), before);
}

TEST_F(ZedRemoteCommands, OpenFailures) {
    const std::string tail = R"(","url":"","strategy":"addToFocusedWorkspace"})";
    const struct {
        std::string payload;
        std::string message;
    } cases[] = {
        {R"({"ssh":{"host":"localhost"},"path":"  ","strategy":"newWindow"})", "Remote path is required"},
        {R"({"ssh":{"host":"localhost"},"path":"srv/app"})", "Remote path must be absolute"},
        {R"({"ssh":{"host":"a b"},"path":"/x"})", "Invalid SSH host"},
        {R"({"ssh":{"host":"-oProxyCommand=touch /tmp/pwned"},"path":"/x"})", "Invalid SSH host"},
        {R"({"ssh":{"host":"h","port":"ssh"},"path":"/x"})", "Invalid SSH port"},
        {R"({"ssh":"localhost","path":"/x"})", "Cannot determine remote SSH host for this file"},
        {R"("not an object")", "Cannot determine remote SSH host for this file"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call("open_zed_remote", json::Value::parse(R"({"payload":)" + c.payload + "}")),
                  R"({"status":"failed","message":")" + c.message + tail)
            << c.payload;
    }
    EXPECT_EQ(call("open_zed_remote", json::Value::object()),
              "rejected: invalid args `payload` for command `open_zed_remote`: command open_zed_remote missing required key payload");

    // No `zed` anywhere and no application: nothing to start.
    use_tools(false);
    const std::string payload = R"({"payload":{"ssh":{"host":"localhost"},"path":"/srv/app","strategy":"newWindow"}})";
    EXPECT_EQ(call("open_zed_remote", json::Value::parse(payload)),
              R"({"status":"failed","message":"Zed CLI is not installed or not available on PATH)" + tail);

    // A `zed` on PATH that cannot be run is still the one chosen: it fails, nothing is remembered.
    fs::create_directories(home.home() / "no-bin");
    write_file(home.home() / "no-bin" / "zed", "#!/bin/sh\n");
    fs::create_directories(m_apps.path() / "Zed.app");
    EXPECT_EQ(call("open_zed_remote", json::Value::parse(payload)),
              R"({"status":"failed","message":"Failed to launch Zed: Permission denied (os error 13))" + tail);
    EXPECT_FALSE(fs::exists(registry())) << "a failed start is not remembered";
    fs::remove(home.home() / "no-bin" / "zed");

    // No `zed`: the first installed application through `open -a`, whatever the strategy.
    fs::remove_all(m_apps.path() / "Zed.app");
    fs::create_directories(m_apps.path() / "Zed Preview.app");
    fs::create_directories(m_apps.path() / "Zed Nightly.app");
    EXPECT_EQ(call("open_zed_remote", json::Value::parse(payload)),
              R"({"status":"ok","message":"已在 Zed Remote 打开项目。","url":"ssh://localhost/srv/app","strategy":"newWindow"})");
    EXPECT_EQ(next_run(), "open: -a\n" + (m_apps.path() / "Zed Preview.app").string() + "\nssh://localhost/srv/app\n");

    // Without the `open` tool the application cannot be started.
    fs::remove(m_tools.path() / "open");
    EXPECT_EQ(call("open_zed_remote", json::Value::parse(payload)),
              R"({"status":"failed","message":"Failed to launch Zed: No such file or directory (os error 2))" + tail);

    // A registry that cannot be written does not undo a successful open.
    use_tools(true);
    fs::remove(registry());
    fs::create_directories(registry());
    EXPECT_NE(call("open_zed_remote", json::Value::parse(payload)).find(R"("status":"ok")"), std::string::npos);
    EXPECT_EQ(next_run(), "zed: -n\nssh://localhost/srv/app\n");
}

TEST_F(ZedRemoteCommands, ListEqualsGolden) {
    codex_fixture();
    call("open_zed_remote", json::Value::parse(R"({"payload":{"ssh":{"host":"build.example.com","user":"dev","port":2222},
         "path":"/home/dev/shop","label":"opened shop"}})"));
    next_run();
    platform::Clock::set_override(platform::Clock::Fixed{kNow + 1000, 0});
    call("open_zed_remote", json::Value::parse(R"({"payload":{"ssh":{"host":"10.0.0.7"},"path":"/tmp/scratch"}})"));
    next_run();

    const std::string list = call("list_zed_remote_projects", json::Value::object());
    EXPECT_EQ(list, read_file(golden_dir() / "list_zed_remote_projects.json"));
    EXPECT_EQ(testsupport::sqlite_rows(home.codex_home() / "state_5.sqlite", "SELECT count(*) FROM threads"), std::vector<std::string>{"6"}) << "the list never changes Codex's database";

    // Forget of an id that is not registered answers the fresh list.
    EXPECT_EQ(call("forget_zed_remote_project", {{"id", "zed-remote-project:0000000000000000"}}), list);
    // Forget of a registered one: the project stays listed from Codex's state, without its time.
    const std::string forgot = call("forget_zed_remote_project", {{"id", "zed-remote-project:ab484bf19b4ee37a"}});
    EXPECT_EQ(forgot.find("/tmp/scratch"), std::string::npos) << forgot;
    EXPECT_NE(forgot.find(R"("message":"已读取 )"), std::string::npos);
    EXPECT_EQ(call("forget_zed_remote_project", json::Value::object()),
              "rejected: invalid args `id` for command `forget_zed_remote_project`: command forget_zed_remote_project missing required key id");
    EXPECT_EQ(call("forget_zed_remote_project", {{"id", " "}}),
              R"({"status":"failed","message":"Cannot determine remote SSH host for this file","projects":[]})");
}

TEST_F(ZedRemoteCommands, CorruptRegistryIsReportedAndLeftAlone) {
    codex_fixture();
    const std::string corrupt = R"({"projects":[{"id":"x","label":"","hostId":"","ssh":{"user":"","host":"h","port":null},)"
                                R"("path":"/x","url":"ssh://h/x","source":"somewhere","lastOpenedAtMs":1,"isCurrent":false}]})";
    write_file(registry(), corrupt);
    const std::string failed =
        R"({"status":"failed","message":"Cannot parse Tessalo Zed remote project registry","projects":[]})";
    EXPECT_EQ(call("forget_zed_remote_project", {{"id", "x"}}), failed);
    EXPECT_EQ(call("list_zed_remote_projects", json::Value::object()), failed);
    EXPECT_EQ(read_file(registry()), corrupt);

    // Codex's desktop state that is not JSON, or not readable, fails the list.
    fs::remove(registry());
    write_file(home.codex_home() / ".codex-global-state.json", "");
    EXPECT_EQ(call("list_zed_remote_projects", json::Value::object()),
              R"({"status":"failed","message":"Cannot parse Codex remote connection state","projects":[]})");
    fs::remove(home.codex_home() / ".codex-global-state.json");
    fs::create_directories(home.codex_home() / ".codex-global-state.json");
    EXPECT_EQ(call("list_zed_remote_projects", json::Value::object()),
              R"({"status":"failed","message":"Cannot read Codex remote connection state","projects":[]})");
    fs::remove(home.codex_home() / ".codex-global-state.json");
    EXPECT_EQ(call("list_zed_remote_projects", json::Value::object()),
              R"({"status":"ok","message":"已读取 0 个 Zed 远程项目。","projects":[]})")
        << "without Codex's state and without a registry the list is empty";
    EXPECT_FALSE(fs::exists(registry())) << "the list writes nothing";
}
