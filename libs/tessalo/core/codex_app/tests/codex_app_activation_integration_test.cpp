#include <signal.h>

#include <thread>

#include <gtest/gtest.h>

#include "tessalo/core/codex_app/codex_app.hpp"
#include "tessalo/platform/env.hpp"
#include "tessalo/platform/proc.hpp"
#include "tessalo/platform/process.hpp"
#include "support/codex_app_fixture.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;

namespace {

struct ActivationFixture : ::testing::Test {
    testsupport::TempDir dir;
    fs::path app;
    std::optional<testsupport::ToolsOverride> guard;

    void SetUp() override {
        platform::Timings fast;
        fast.activation_poll = std::chrono::milliseconds(50);
        fast.activation_stable = std::chrono::milliseconds(300);
        fast.activation_timeout = std::chrono::milliseconds(2000);
        guard.emplace(dir.path() / "tools", std::vector<fs::path>{}, fast);
        app = fs::canonical(testsupport::make_codex_app(dir.path() / "Codex.app"));
        platform::env::remove("TESSALO_FAKE_CODEX_LIFETIME_MS");
    }
    void TearDown() override {
        // End every fake Codex this test started (found by its executable, never by name).
        for (int i = 0; i < 10; ++i) {
            auto pid = codex_app::codex_process_id(app);
            if (!pid || !*pid) break;
            ::kill(**pid, SIGKILL);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        platform::env::remove("TESSALO_FAKE_CODEX_LIFETIME_MS");
    }
};

}  // namespace

TEST_F(ActivationFixture, StartsCodexAndWaitsUntilItStays) {
    EXPECT_EQ(codex_app::codex_running(app).value(), false);
    auto started = std::chrono::steady_clock::now();
    auto r = codex_app::activate_codex(app);
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300))
        << "success needs the same process seen for the stable period";
    auto pid = codex_app::codex_process_id(app).value();
    ASSERT_TRUE(pid);
    EXPECT_EQ(platform::exe_path_of_pid(*pid).value(), app / "Contents" / "MacOS" / "Codex");
}

TEST_F(ActivationFixture, RunningCodexIsNotStartedTwice) {
    auto first = platform::process::spawn_detached(app / "Contents" / "MacOS" / "Codex", {});
    ASSERT_TRUE(first);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(codex_app::activate_codex(app));
    EXPECT_EQ(codex_app::codex_process_id(app).value(), std::optional<pid_t>(*first)) << "the running Codex is the one";
}

TEST_F(ActivationFixture, CodexThatExitsFails) {
    platform::env::set("TESSALO_FAKE_CODEX_LIFETIME_MS", "100");
    auto r = codex_app::activate_codex(app);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Codex 未持续运行，请重新检查安装位置后再启动。");
}

TEST_F(ActivationFixture, ExecutableThatCannotStart) {
    fs::permissions(app / "Contents" / "MacOS" / "Codex", fs::perms(0644));
    auto r = codex_app::activate_codex(app);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "无法打开 Codex");
}
