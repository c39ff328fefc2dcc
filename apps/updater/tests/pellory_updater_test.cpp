// The updater's own steps: its command line, the manager checks, the stop and the watched
// start of a manager executable.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "tessalo/platform/process.hpp"
#include "support/codex_app_fixture.hpp"
#include "support/temp_home.hpp"
#include "support/update_fixture.hpp"
#include "updater/updater.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string outcome(const tessalo::Result<void>& r) { return r ? std::string("<ok>") : r.error().full(); }

// A child of this test that is reaped as soon as it ends (the stop checks for a process
// that is gone, and a zombie is not gone), and killed at the end of the test.
class Child {
public:
    Child(const fs::path& program, std::vector<std::string> args) {
        auto pid = platform::process::spawn_child(program, std::move(args));
        if (!pid) throw std::runtime_error(pid.error().full());
        m_pid = *pid;
        m_reaper = std::thread([this] { m_status = platform::process::wait_child(m_pid); });
    }
    ~Child() {
        ::kill(m_pid, SIGKILL);
        m_reaper.join();
    }
    [[nodiscard]] pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    std::thread m_reaper;
    tessalo::Result<platform::process::ExitStatus> m_status;
};

TEST(PelloryUpdaterCommandLine, FirstArgumentWithThePrefixWins) {
    using Args = std::vector<std::string>;
    struct Case {
        Args args;
        const char* name;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{"updater", "--installer=/a.dmg", "--manager-pid=5"}, "installer", "/a.dmg"},
        {{"updater", "--manager-pid=5", "extra", "--installer=/a.dmg", "--installer=/b.dmg"}, "installer", "/a.dmg"},
        {{"updater", "--installer=", "--installer=/b.dmg"}, "installer", ""},
        {{"--installer=/program-name.dmg", "--installer=/a.dmg"}, "installer", "/a.dmg"},
        {{"updater", "--installerx=/a.dmg", "-installer=/b", "--installer"}, "installer", "<missing --installer=<value>>"},
        {{"updater"}, "manager-pid", "<missing --manager-pid=<value>>"},
        {{"updater", "--manifest=/h.json"}, "manifest", "/h.json"},
    };
    for (const auto& c : cases) {
        auto value = pellory_updater::argument(c.args, c.name);
        EXPECT_EQ(value ? *value : "<" + value.error().full() + ">", c.expected) << c.args.back();
    }
}

TEST(PelloryUpdaterCommandLine, ManagerPidIsAnUnsigned32BitDecimal) {
    struct Case {
        const char* text;
        std::string expected;
    };
    const std::string prefix = "manager pid must be a positive integer: ";
    const std::vector<Case> cases = {
        {"4321", "4321"},
        {"+4321", "4321"},
        {"0", "0"},
        {"4294967295", "4294967295"},
        {"", prefix + "cannot parse integer from empty string"},
        {"+", prefix + "invalid digit found in string"},
        {"-5", prefix + "invalid digit found in string"},
        {"++5", prefix + "invalid digit found in string"},
        {"12a3", prefix + "invalid digit found in string"},
        {" 12", prefix + "invalid digit found in string"},
        {"4294967296", prefix + "number too large to fit in target type"},
    };
    for (const auto& c : cases) {
        auto pid = pellory_updater::parse_manager_pid(c.text);
        EXPECT_EQ(pid ? std::to_string(*pid) : pid.error().full(), c.expected) << '"' << c.text << '"';
    }
}

TEST(PelloryUpdaterCommandLine, ErrorsPrintTheirCausesBelowTheMessage) {
    EXPECT_EQ(pellory_updater::error_report(tessalo::Error("missing --installer=<value>")),
              "Error: missing --installer=<value>\n");
    EXPECT_EQ(pellory_updater::error_report(tessalo::Error("inner").context("middle").context("新版启动失败，已恢复旧版助手")),
              "Error: 新版启动失败，已恢复旧版助手\n\nCaused by:\n    middle\n    inner\n");
}

class PelloryUpdaterManager : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::canonical(dir.path());
        app = testsupport::make_manager_bundle(root / "Pellory.app");
    }
    testsupport::TempDir dir;
    fs::path root;
    fs::path app;
};

TEST_F(PelloryUpdaterManager, OnlyTheBundlesOwnManagerProcessPasses) {
    Child manager(app / "Contents/MacOS/PelloryAssistantManager", {});
    const fs::path other_app = testsupport::make_manager_bundle(root / "Other.app");
    Child stranger(other_app / "Contents/MacOS/PelloryAssistantManager", {});
    const auto own = static_cast<std::uint32_t>(::getpid());
    struct Case {
        const char* name;
        std::uint32_t pid;
        fs::path app;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"the manager", static_cast<std::uint32_t>(manager.pid()), app, "<ok>"},
        {"doubled separator and inner dot", static_cast<std::uint32_t>(manager.pid()),
         fs::path(root.string() + "//./Pellory.app"), "<ok>"},
        {"letter case differs", static_cast<std::uint32_t>(manager.pid()), root / "pellory.app",
         "manager process does not belong to this assistant"},
        {"same program name in another bundle", static_cast<std::uint32_t>(stranger.pid()), app,
         "manager process does not belong to this assistant"},
        {"this process", own, app, "invalid manager process"},
        {"0", 0, app, "invalid manager process"},
        {"1", 1, app, "invalid manager process"},
        {"2147483648", 2147483648u, app, "invalid manager process"},
        {"4294967295", 4294967295u, app, "invalid manager process"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(pellory_updater::validate_manager(c.pid, c.app)), c.expected) << c.name;

    // A process id nobody holds: its executable cannot be read.
    auto gone = platform::process::spawn_child("/bin/true", {});
    ASSERT_TRUE(gone);
    ASSERT_TRUE(platform::process::wait_child(*gone));
    auto r = pellory_updater::validate_manager(static_cast<std::uint32_t>(*gone), app);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "read manager executable path");
}

TEST_F(PelloryUpdaterManager, StopWaitsForTheManagerToBeGone) {
    EXPECT_EQ(outcome(pellory_updater::stop_manager(static_cast<std::uint32_t>(::getpid()))),
              "refusing to stop updater process");

    Child manager(app / "Contents/MacOS/PelloryAssistantManager", {});
    EXPECT_EQ(outcome(pellory_updater::stop_manager(static_cast<std::uint32_t>(manager.pid()))), "<ok>");
    EXPECT_NE(::kill(manager.pid(), 0), 0) << "the manager ended";

    // Already gone before the signal: the first check sees it.
    auto gone = platform::process::spawn_child("/bin/true", {});
    ASSERT_TRUE(gone);
    ASSERT_TRUE(platform::process::wait_child(*gone));
    EXPECT_EQ(outcome(pellory_updater::stop_manager(static_cast<std::uint32_t>(*gone))), "<ok>");
}

TEST_F(PelloryUpdaterManager, AManagerIgnoringTheSignalIsNotTakenAsGone) {
    platform::Timings quick;
    quick.manager_stop_wait = 400ms;
    testsupport::ToolsOverride guard(root / "no-tools", {}, quick);
    const fs::path ready = root / "ready";
    Child stubborn("/bin/sh", {"-c", "trap '' TERM; : > \"$0\"; while :; do sleep 0.1; done", ready.string()});
    for (int i = 0; i < 500 && !fs::exists(ready); ++i) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(fs::exists(ready)) << "the shell set its trap";
    const auto started = std::chrono::steady_clock::now();
    auto r = pellory_updater::stop_manager(static_cast<std::uint32_t>(stubborn.pid()));
    EXPECT_EQ(outcome(r), "assistant process did not exit within 8 seconds: PID " + std::to_string(stubborn.pid()));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 400ms);
    EXPECT_EQ(::kill(stubborn.pid(), 0), 0) << "still running";
}

TEST_F(PelloryUpdaterManager, AStartedManagerMustStayUpForThreeSeconds) {
    struct Case {
        const char* name;
        std::optional<int> lifetime_ms;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"exits with status 0 at once", 0, "assistant exited during startup"},
        {"exits after 1 s", 1000, "assistant exited during startup"},
        {"keeps running", std::nullopt, "<ok>"},
    };
    for (const auto& c : cases) {
        const fs::path bundle = testsupport::make_manager_bundle(
            root / (std::string(c.name) + ".app"), {.lifetime_ms = c.lifetime_ms});
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(outcome(pellory_updater::launch_macos_app(bundle)), c.expected) << c.name;
        if (c.expected == "<ok>") {
            EXPECT_GE(std::chrono::steady_clock::now() - started, 3s) << c.name;
        }
    }
    // The one left running is this test's child now: end it and reap it.
    EXPECT_EQ(testsupport::child_processes().size(), 1u);
    testsupport::end_children();
    int status = 0;
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1) << "no child of this test is left";

    auto missing = pellory_updater::launch_macos_app(root / "Missing.app");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(),
              "failed to start " + (root / "Missing.app/Contents/MacOS/PelloryAssistantManager").string());
}

}  // namespace
