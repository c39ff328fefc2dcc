// The entry points as the desktop sees them: Debian's desktop-file-validate accepts both
// entries and `gio launch` starts each entry's own copy of its companion program.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tessalo/core/install/entrypoints.hpp"
#include "tessalo/platform/process.hpp"
#include "support/codex_app_fixture.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;

platform::process::Output run(const std::string& tool, std::vector<std::string> args) {
    platform::process::Options options;
    options.deadline = std::chrono::seconds(20);
    auto out = platform::process::run(tool, args, options);
    EXPECT_TRUE(out) << tool;
    return out ? *out : platform::process::Output{};
}

bool wait_for(const fs::path& file) {
    for (int i = 0; i < 100; ++i) {
        if (fs::exists(file)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

TEST(EntryPointsOnTheDesktop, ValidatedAndStartedByGio) {
    for (const char* tool : {"/usr/bin/desktop-file-validate", "/usr/bin/gio"})
        ASSERT_TRUE(fs::exists(tool)) << tool << " comes with scripts/install-deps";
    testsupport::TempHome home;
    const fs::path bin = home.home() / "opt" / "bin";
    // Companions that record that they ran, and with which arguments (written aside, then
    // renamed, so the test never reads a marker the shell has created but not yet filled).
    for (const char* name : {"pellory-runtime", "pellory-assistant"}) {
        const std::string marker = (home.home() / name).string() + ".ran";
        testsupport::write_tool(bin, name, "echo \"ran $*\" > '" + marker + ".part' && mv '" + marker + ".part' '" + marker + "'");
    }
    testsupport::write_file(bin / "PelloryAssistantManager", "manager");
    testsupport::write_file(bin / "codex-logo.png", "png");
    install::testing::set_running_exe(bin / "PelloryAssistantManager");

    auto result = install::install_entrypoints({});
    ASSERT_EQ(result.status, install::ActionStatus::ok) << result.message;
    for (const auto& state : {result.state.silent_shortcut, result.state.management_shortcut}) {
        ASSERT_TRUE(state.installed);
        auto check = run("/usr/bin/desktop-file-validate", {*state.path});
        EXPECT_EQ(check.exit_code, 0) << *state.path << "\n" << check.out << check.err;
        EXPECT_EQ(check.out + check.err, "") << "no warning or hint either";
    }

    const struct {
        std::string entry;
        const char* companion;
    } launches[] = {{*result.state.silent_shortcut.path, "pellory-runtime"},
                    {*result.state.management_shortcut.path, "pellory-assistant"}};
    for (const auto& l : launches) {
        auto launched = run("/usr/bin/gio", {"launch", l.entry});
        EXPECT_EQ(launched.exit_code, 0) << launched.err;
        const fs::path marker = home.home() / (std::string(l.companion) + ".ran");
        ASSERT_TRUE(wait_for(marker)) << l.companion << " was not started by " << l.entry;
        EXPECT_EQ(testsupport::read_file(marker), "ran \n") << "started with no argument of its own";
    }

    // Uninstall takes both away; the desktop then has nothing to start.
    EXPECT_EQ(install::uninstall_entrypoints({}).status, install::ActionStatus::ok);
    EXPECT_FALSE(fs::exists(*result.state.silent_shortcut.path));
    EXPECT_FALSE(fs::exists(*result.state.management_shortcut.path));
    install::testing::set_running_exe(std::nullopt);
}

}  // namespace
