// The GTK shell on a virtual display with a small page (tessalo-gtk-shell-probe): a bridge call
// answered with JSON text, an event reaching the page's listener, a rejection, and an exit
// asked for from inside a bridge call that ends the loop with code 0.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "tessalo/platform/process.hpp"

namespace fs = std::filesystem;

TEST(GtkShellIntegration, BridgeEventsAndExitFromThePage) {
    const fs::path probe = fs::path(TESSALO_BINARY_DIR) / "bin" / "tessalo-gtk-shell-probe";
    if (!fs::exists("/usr/bin/xvfb-run") || !fs::exists("/usr/bin/dbus-run-session"))
        GTEST_SKIP() << "xvfb-run or dbus-run-session is missing (scripts/install-deps installs them)";
    ASSERT_TRUE(fs::exists(probe)) << probe;

    platform::process::Options options;
    options.deadline = std::chrono::seconds(90);
    options.environment = std::vector<std::string>{"HOME=/tmp", "PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
    auto run = platform::process::run(
        "/usr/bin/xvfb-run", {"-a", "-n", "731", "/usr/bin/dbus-run-session", "--", probe.string()}, options);
    ASSERT_TRUE(run.has_value());
    ASSERT_FALSE(run->timed_out) << run->out << run->err;
    EXPECT_EQ(run->exit_code, 0) << run->out << run->err;

    // The accessibility registry that the session starts announces itself on the same stdout.
    std::string out;
    std::istringstream lines(run->out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("SpiRegistry ", 0) != 0) out += line + "\n";

    const std::string expected =
        "ping {\"n\":41} from main\n"
        "page: {\"line\":\"answer {\\\"pong\\\":true,\\\"text\\\":\\\"中文 \\\\\\\"q\\\\\\\"\\\"}\"}\n"
        "page: {\"line\":\"event {\\\"n\\\":42}\"}\n"
        "page: {\"line\":\"rejected Command missing not found\"}\n"
        "exit 0\n";
    EXPECT_EQ(out, expected) << "the answer is parsed JSON, the event arrives, the rejection is its text, "
                                     "and the exit asked for inside a call ends the loop";
}
