#include "tessalo/core/watcher/watcher.hpp"

#include <gtest/gtest.h>

#include "tessalo/core/utf8/utf8.hpp"
#include "tessalo/platform/env.hpp"
#include "support/temp_home.hpp"
#include "tessalo/core/windows_privilege/windows_privilege.hpp"

namespace fs = std::filesystem;

namespace {

TEST(Watcher, DisableThenEnableTogglesTheFlag) {
    testsupport::TempHome home;
    const auto flag = home.state_dir() / "watcher.disabled";
    EXPECT_EQ(watcher::default_watcher_disabled_flag(), flag);
    EXPECT_TRUE(watcher::is_enabled_at(flag)) << "no flag: enabled";

    ASSERT_TRUE(watcher::disable_watcher()) << "creates the missing state directory";
    EXPECT_EQ(testsupport::read_file(flag), "disabled");
    EXPECT_FALSE(watcher::is_enabled_at(flag)) << "the flag written: disabled";

    testsupport::write_file(flag, "something longer than disabled");
    ASSERT_TRUE(watcher::disable_watcher());
    EXPECT_EQ(testsupport::read_file(flag), "disabled") << "an existing flag is truncated";

    ASSERT_TRUE(watcher::enable_watcher());
    EXPECT_FALSE(fs::exists(flag));
    EXPECT_TRUE(watcher::is_enabled_at(watcher::default_watcher_disabled_flag()));
    EXPECT_TRUE(watcher::enable_watcher()) << "enabling with no flag succeeds";
}

TEST(Watcher, FlagsThatCannotBeRemovedOrWritten) {
    testsupport::TempHome home;
    fs::create_directories(home.state_dir());
    const auto flag = home.state_dir() / "watcher.disabled";

    // A dangling link cannot be examined (links are followed): enabled, left alone.
    fs::create_symlink(home.state_dir() / "nowhere", flag);
    EXPECT_TRUE(watcher::enable_watcher());
    EXPECT_TRUE(fs::is_symlink(flag)) << "enable must not remove a flag it cannot examine";
    EXPECT_TRUE(watcher::is_enabled_at(watcher::default_watcher_disabled_flag()));
    fs::remove(flag);

    // A folder at the flag's path: it exists (disabled) but cannot be deleted.
    fs::create_directories(flag);
    auto r = watcher::enable_watcher();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("(os error "), std::string::npos) << r.error().message();
    EXPECT_FALSE(watcher::is_enabled_at(watcher::default_watcher_disabled_flag()));
    EXPECT_FALSE(watcher::disable_watcher()) << "cannot write a file over a folder";
}

TEST(Watcher, DisableFailsWhenTheStateDirectoryIsAFile) {
    testsupport::TempHome home;
    testsupport::write_file(home.state_dir(), "x");
    EXPECT_FALSE(watcher::disable_watcher());
}

TEST(Watcher, PlatformRefusals) {
    auto install = watcher::install_watcher("/opt/pellory-runtime", 9229);
    ASSERT_FALSE(install);
    EXPECT_EQ(install.error().message(), "watcher install is only supported on Windows");
    auto elevated = windows_privilege::is_process_elevated();
    ASSERT_FALSE(elevated);
    EXPECT_EQ(elevated.error().message(), "process elevation is only available on Windows");
}

TEST(Watcher, PayloadPathIsLossyText) {
    testsupport::TempHome home;
    platform::env::set("HOME", (home.home() / "bad\xFFname").string());
    EXPECT_EQ(utf8::lossy_path(watcher::default_watcher_disabled_flag()),
              (home.home() / "bad\xEF\xBF\xBDname" / ".davaz-irozuvo-rorave" / "watcher.disabled").string());
}

}  // namespace
