#include "paths/paths.hpp"

#include <gtest/gtest.h>

#include "platform/env.hpp"
#include "support/temp_home.hpp"

namespace {

TEST(Paths, EveryStateFileLivesUnderTheHome) {
    testsupport::TempHome home;
    const auto dir = home.home() / ".davaz-irozuvo-rorave";
    EXPECT_EQ(paths::default_app_state_dir(), dir);
    EXPECT_EQ(paths::default_settings_path(), dir / "settings.json");
    EXPECT_EQ(paths::default_latest_status_path(), dir / "latest-status.json");
    EXPECT_EQ(paths::default_diagnostic_log_path(), dir / "tessalo.log");
    EXPECT_EQ(paths::default_diagnostic_upload_queue_path(), dir / "diagnostic-upload-queue.json");
    EXPECT_EQ(paths::default_diagnostic_upload_preferences_path(), dir / "diagnostic-upload.json");
    EXPECT_FALSE(std::filesystem::exists(dir)) << "naming a path must not create it";
}

TEST(Paths, EmptyHomeFallsBackToTheUserDatabase) {
    testsupport::TempHome home;
    platform::env::set("HOME", "");
    auto expected = paths::detail::passwd_home();
    if (expected) {
        EXPECT_EQ(paths::default_app_state_dir(), *expected / ".davaz-irozuvo-rorave");
    } else {
        EXPECT_EQ(paths::default_app_state_dir(), std::filesystem::path(".davaz-irozuvo-rorave"))
            << "no home at all gives the relative directory";
    }
    platform::env::remove("HOME");
    EXPECT_EQ(paths::user_home(), expected) << "unset HOME behaves like empty HOME";
}

}  // namespace
