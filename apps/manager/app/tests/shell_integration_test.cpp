// The real manager in a virtual display: the window, the page, and the single-instance guard.
// Runs under xvfb-run with a private D-Bus session, a private HOME and a free guard port.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "tessalo/platform/env.hpp"
#include "tessalo/platform/process.hpp"
#include "support/quiet_port.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;

namespace {

const fs::path k_manager = fs::path(TESSALO_BINARY_DIR) / "bin" / "PelloryAssistantManager";
const fs::path k_probe = fs::path(TESSALO_SOURCE_DIR) / "apps/manager/app/tests/shell_probe.sh";

/// A socket bound to 127.0.0.1 that never listens; port 0 picks a free port.
struct BoundSocket {
    explicit BoundSocket(std::uint16_t port = 0) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        this->port = ntohs(addr.sin_port);
    }
    ~BoundSocket() {
        if (fd >= 0) ::close(fd);
    }
    int fd = -1;
    std::uint16_t port = 0;
};

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

/// The manager's guard port: free now, and out of reach of other tests' loopback servers.
std::uint16_t free_port() { return testsupport::quiet_loopback_port(); }

class ShellIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"/usr/bin/xvfb-run", "/usr/bin/dbus-run-session", "/usr/bin/xdotool", "/usr/bin/xwininfo",
                                 "/usr/bin/import", "/usr/bin/convert"})
            if (!fs::exists(tool)) GTEST_SKIP() << tool << " is missing (scripts/install-deps installs it)";
        ASSERT_TRUE(fs::exists(k_manager)) << k_manager;
        fs::create_directories(out());
    }

    fs::path out() const { return m_home.path() / "probe-out"; }
    fs::path log_path() const { return m_home.path() / ".davaz-irozuvo-rorave" / "tessalo.log"; }

    /// What a failed run leaves to read: the probe's finding, the manager's output and its
    /// diagnostic log (a manager that ends at once says why only there), the tray host's and
    /// the display search's errors, and what xvfb-run and the probe printed.
    std::string report(const platform::process::Output& run) const {
        std::string text;
        auto section = [&](std::string_view name, const std::string& body) {
            if (body.empty()) return;
            text += "\n--- ";
            text += name;
            text += " ---\n";
            text += body;
        };
        section("error", slurp(out() / "error"));
        section("manager.out", slurp(out() / "manager.out"));
        section("tessalo.log", slurp(log_path()));
        section("watcher.err", slurp(out() / "watcher.err"));
        section("tray-host.err", slurp(out() / "tray-host.err"));
        section("xdotool.err", slurp(out() / "xdotool.err"));
        section("probe stdout", run.out);
        section("probe stderr", run.err);
        return text;
    }

    /// The probe ran to its end and found the window (a report of everything otherwise).
    void expect_window(const platform::process::Output& run) const {
        ASSERT_FALSE(run.timed_out) << "the probe ran past its deadline" << report(run);
        ASSERT_FALSE(fs::exists(out() / "error")) << report(run);
    }

    platform::process::Output probe(const std::string& mode, std::uint16_t port) {
        platform::process::Options options;
        // Far above what a run takes (a few seconds), and below CTest's timeout of a test, so a
        // run past it still ends with its report.
        options.deadline = std::chrono::seconds(240);
        options.environment = std::vector<std::string>{
            "HOME=" + m_home.path().string(),
            "PATH=/usr/local/bin:/usr/bin:/bin",
            "TESSALO_GUARD_PORT=" + std::to_string(port),
            "LANG=C.UTF-8",
        };
        auto r = platform::process::run("/usr/bin/xvfb-run",
                                        // Parallel tests start their search for a free display at
                                        // different numbers, so two xvfb-runs do not race for one.
                                        {"-a", "-n", std::to_string(200 + port % 500), "-s", "-screen 0 1920x1080x24", "/usr/bin/dbus-run-session", "--",
                                         "/bin/bash", k_probe.string(), k_manager.string(), out().string(), mode},
                                        options);
        EXPECT_TRUE(r.has_value());
        return r.value_or(platform::process::Output{});
    }

    testsupport::TempDir m_home{"tessalo-shell-it-"};
};

TEST_F(ShellIntegration, WindowPageAndSecondInstance) {
    const std::uint16_t port = free_port();
    auto run = probe("window", port);
    ASSERT_NO_FATAL_FAILURE(expect_window(run));

    const std::string info = slurp(out() / "xwininfo");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(info, m, std::regex(R"(Width: (\d+))"))) << info;
    EXPECT_EQ(m[1], "960") << "the window is 960 wide";
    ASSERT_TRUE(std::regex_search(info, m, std::regex(R"(Height: (\d+))"))) << info;
    EXPECT_EQ(m[1], "820") << "1080 px high monitor at scale 1: 980, lowered to 820";
    EXPECT_EQ(slurp(out() / "title"), "Pellory 助手管理控制台\n");

    const std::string manager_out = slurp(out() / "manager.out");
    EXPECT_NE(manager_out.find("tessalo: first paint at "), std::string::npos) << manager_out;
    // The placeholder page (embedded until the console's build is) logs one line per check.
    if (manager_out.find("probe ") != std::string::npos) {
        EXPECT_EQ(manager_out.find(" fail "), std::string::npos) << manager_out;
        EXPECT_NE(manager_out.find(R"(probe backend_version ok {"status":"ok","message":"后端版本已读取。","version":"0.1.42"})"),
                  std::string::npos)
            << manager_out;
        for (const char* check : {"secure-context", "local-storage", "session-storage", "random-uuid", "fetch", "csp"})
            EXPECT_NE(manager_out.find(std::string("probe ") + check + " ok"), std::string::npos) << check;
    }

    ASSERT_TRUE(fs::exists(out() / "shot.png"));
    // Kept in the build folder for a look at what the window showed.
    std::error_code ec;
    fs::copy_file(out() / "shot.png", fs::path(TESSALO_BINARY_DIR) / "shell-integration-shot.png",
                  fs::copy_options::overwrite_existing, ec);
    const int colors = std::stoi("0" + slurp(out() / "colors"));
    EXPECT_GT(colors, 8) << "the screenshot of the window shows a page, not a blank view";

    EXPECT_EQ(slurp(out() / "second.code"), "0\n") << "a second start ends with 0";
    EXPECT_EQ(slurp(out() / "windows_after_second"), "1\n") << "and opens no window";
    EXPECT_EQ(slurp(out() / "state_after_close"), "IsUnMapped\n") << "a close request hides the window";
    EXPECT_EQ(slurp(out() / "state_after_garbage"), "IsUnMapped\n")
        << "garbage and a wrong token on the guard's socket do not show the window";
    EXPECT_EQ(slurp(out() / "third.code"), "0\n");
    EXPECT_FALSE(slurp(out() / "visible_after_third").empty()) << "a start of the manager shows the hidden window again";
    EXPECT_TRUE(fs::exists(out() / "alive")) << "the first instance keeps running, after the close request and the messages";

    const std::string log = slurp(log_path());
    EXPECT_NE(log.find(R"("event":"manager.already_running","detail":{"guard_port":)" + std::to_string(port) + "}"),
              std::string::npos)
        << log;

    // Only a StatusNotifier watcher runs here (no XEmbed host), so the tray is an indicator
    // and a close request hides the window; the indicator shows the manager's own icon,
    // written where the host can load it (the runtime folder falls back to the cache folder).
    const std::string icon = slurp(m_home.path() / ".cache" / "tessalo-tray" / "tessalo-tray.png");
    EXPECT_EQ(icon.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << "the indicator's icon is a PNG";
}

TEST_F(ShellIntegration, TrayLeftClickShowsTheHiddenWindow) {
    auto run = probe("tray", free_port());
    ASSERT_NO_FATAL_FAILURE(expect_window(run));
    ASSERT_FALSE(slurp(out() / "tray-icons").empty()) << "the icon docks in the tray host" << slurp(out() / "tray-host.err");
    EXPECT_EQ(slurp(out() / "state_after_close"), "IsUnMapped\n");
    EXPECT_FALSE(slurp(out() / "visible_after_click").empty()) << "a left click on the tray icon shows the window";
    EXPECT_TRUE(fs::exists(out() / "alive"));
}

TEST_F(ShellIntegration, WithoutAnyTrayACloseRequestEndsTheManager) {
    auto run = probe("bare", free_port());
    ASSERT_NO_FATAL_FAILURE(expect_window(run));
    EXPECT_FALSE(fs::exists(out() / "alive"))
        << "no XEmbed host and no StatusNotifier watcher: a hidden window could never come back, so the close quits";
    EXPECT_EQ(slurp(out() / "exit_code"), "0\n") << "it ends as the tray's exit does" << slurp(out() / "manager.out");
}

// A panel that starts after the manager (a login where the manager starts first, a tray
// extension switched on later) still gets the icon: the tray is built when a host appears.
TEST_F(ShellIntegration, ATrayHostStartedAfterTheWindowGetsTheIcon) {
    auto run = probe("late-xembed", free_port());
    ASSERT_NO_FATAL_FAILURE(expect_window(run));
    ASSERT_FALSE(slurp(out() / "tray-icons").empty()) << "the icon docks in the late host" << slurp(out() / "tray-host.err");
    EXPECT_EQ(slurp(out() / "state_after_close"), "IsUnMapped\n") << "with the tray there, a close request hides";
    EXPECT_FALSE(slurp(out() / "visible_after_click").empty()) << "a left click on the icon shows the window";
    EXPECT_TRUE(fs::exists(out() / "alive"));
}

TEST_F(ShellIntegration, AStatusNotifierWatcherStartedAfterTheWindowGetsTheIndicator) {
    auto run = probe("late-sni", free_port());
    ASSERT_NO_FATAL_FAILURE(expect_window(run));
    EXPECT_TRUE(slurp(out() / "tray-files-before").empty()) << "no tray is built while no host runs";
    const std::string icon = slurp(m_home.path() / ".cache" / "tessalo-tray" / "tessalo-tray.png");
    EXPECT_EQ(icon.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << "the indicator is built once the watcher runs";
    EXPECT_EQ(slurp(out() / "state_after_close"), "IsUnMapped\n") << "with an indicator, a close request hides";
    EXPECT_TRUE(fs::exists(out() / "alive"));
}

TEST_F(ShellIntegration, PortHeldByANonAnsweringSocketFallsBackToTheLock) {
    BoundSocket holder;
    ASSERT_GT(holder.port, 0);
    auto run = probe("fallback", holder.port);
    ASSERT_NO_FATAL_FAILURE(expect_window(run));
    EXPECT_TRUE(fs::exists(out() / "alive")) << "the manager runs holding the lock alone";
    const std::string log = slurp(log_path());
    const std::string lock = (m_home.path() / ".davaz-irozuvo-rorave" / "locks" /
                              ("loopback-port-" + std::to_string(holder.port) + ".lock"))
                                 .string();
    EXPECT_NE(log.find(R"("event":"manager.guard_fallback","detail":{"requested_guard_port":)" +
                       std::to_string(holder.port) + R"(,"fallback_lock_path":")" + lock + "\"}"),
              std::string::npos)
        << log;
}

}  // namespace
