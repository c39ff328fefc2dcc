#include "tessalo/core/paths/paths.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "tessalo/platform/env.hpp"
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

// What an earlier version or a wide umask left open is closed at start-up: the state folder
// and the catalog cache folder 0700, their own files 0600, and only what the user owns;
// links are never followed, files of subfolders other than the cache are left as they are.
TEST(Paths, StartUpTightensWhatWasLeftOpenAndNothingElse) {
    namespace fs = std::filesystem;
    testsupport::TempHome home;
    const auto state = home.state_dir();
    const auto cache = state / "native-model-catalogs";
    EXPECT_EQ(paths::default_native_catalog_cache_dir(), cache);
    fs::create_directories(cache);
    fs::create_directories(state / "backups" / "inner");
    testsupport::write_file(state / "settings.json", "{}");
    testsupport::write_file(state / "diagnostic-upload-queue.json", "[]");
    testsupport::write_file(state / "tessalo.log", "");
    testsupport::write_file(cache / "0.50.0.json", "{}");
    testsupport::write_file(state / "backups" / "inner" / "copy", "x");
    testsupport::write_file(home.home() / "outside", "x");
    fs::create_symlink(home.home() / "outside", state / "link-out");
    struct Case {
        fs::path path;
        mode_t before;
        mode_t after;
    };
    const std::vector<Case> cases{
        {state, 0777, 0700},
        {cache, 0755, 0700},
        {state / "settings.json", 0644, 0600},
        {state / "diagnostic-upload-queue.json", 0666, 0600},
        {state / "tessalo.log", 0600, 0600},
        {state / "backups", 0700, 0700},
        {cache / "0.50.0.json", 0644, 0600},
        {state / "backups" / "inner" / "copy", 0644, 0644},  // not a folder the start-up owns
        {home.home() / "outside", 0644, 0644},             // reached only through a link
    };
    for (const auto& c : cases) ASSERT_EQ(::chmod(c.path.c_str(), c.before), 0) << c.path;

    auto changed = paths::tighten_state_permissions();
    for (const auto& c : cases) EXPECT_EQ(mode_of(c.path), c.after) << c.path;
    std::sort(changed.begin(), changed.end());
    std::vector<fs::path> expected{state, cache, state / "settings.json", state / "diagnostic-upload-queue.json",
                                   cache / "0.50.0.json"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(changed, expected) << "exactly what changed is reported, for the one log line";
    EXPECT_TRUE(paths::tighten_state_permissions().empty()) << "a second start finds nothing to tighten";
}

TEST(Paths, StartUpLeavesALinkedOrMissingStateFolderAlone) {
    namespace fs = std::filesystem;
    testsupport::TempHome home;
    EXPECT_TRUE(paths::tighten_state_permissions().empty()) << "no state folder yet: nothing to do";
    EXPECT_FALSE(fs::exists(home.state_dir())) << "the start-up check creates nothing";
    const auto elsewhere = home.home() / "elsewhere";
    fs::create_directories(elsewhere);
    ::chmod(elsewhere.c_str(), 0755);
    fs::create_directory_symlink(elsewhere, home.state_dir());
    EXPECT_TRUE(paths::tighten_state_permissions().empty());
    EXPECT_EQ(mode_of(elsewhere), 0755u) << "a folder reached through a link is not ours to change";
}

}  // namespace
