#include "paths/paths.hpp"

#include <sys/stat.h>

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
    EXPECT_EQ(paths::default_backups_dir(), dir / "backups");
    EXPECT_FALSE(std::filesystem::exists(dir)) << "naming a path must not create it";
}

mode_t mode_of(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

TEST(Paths, BackupsFolderIsCreatedPrivateWhateverTheUmask) {
    testsupport::TempHome home;
    const auto dir = home.home() / ".davaz-irozuvo-rorave" / "backups";
    const mode_t old_umask = ::umask(0);
    auto made = paths::ensure_backups_dir();
    ::umask(old_umask);
    ASSERT_TRUE(made) << made.error().full();
    EXPECT_EQ(*made, dir);
    EXPECT_EQ(mode_of(dir), 0700u) << "created 0700 with an empty umask";

    ::chmod(dir.c_str(), 0755);
    ASSERT_TRUE(paths::ensure_backups_dir());
    EXPECT_EQ(mode_of(dir), 0700u) << "an existing, more open folder is made private";
}

TEST(Paths, BackupsFolderRefusesWhatIsNotAFolder) {
    testsupport::TempHome home;
    const auto dir = home.home() / ".davaz-irozuvo-rorave" / "backups";
    std::filesystem::create_directories(dir.parent_path());
    testsupport::write_file(dir, "a file where the folder goes");
    auto over_file = paths::ensure_backups_dir();
    ASSERT_FALSE(over_file);
    EXPECT_EQ(over_file.error().message(), "failed to create directory " + dir.string());

    std::filesystem::remove(dir);
    const auto elsewhere = home.home() / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    ::chmod(elsewhere.c_str(), 0755);
    std::filesystem::create_directory_symlink(elsewhere, dir);
    EXPECT_FALSE(paths::ensure_backups_dir()) << "a link in the folder's place is not followed";
    EXPECT_EQ(mode_of(elsewhere), 0755u) << "and the folder it names keeps its mode";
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
