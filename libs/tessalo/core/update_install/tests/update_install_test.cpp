// The path guard and the hand-off writer that the manager and the updater share.

#include "tessalo/core/update_install/update_install.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;

std::string guard_message(const fs::path& p) {
    auto r = update_install::plain_path(p);
    return r ? std::string("<plain>") : r.error().message();
}

TEST(MacosUpdatePlainPath, RefusesRelativeDotDotAndLinksAnywhereOnThePath) {
    testsupport::TempDir dir;
    const fs::path real = dir.path() / "real";
    fs::create_directories(real / "inner");
    fs::create_directory_symlink(real, dir.path() / "link");
    fs::create_symlink(real / "inner", real / "file-link");

    struct Case {
        fs::path path;
        const char* message;
    };
    const std::vector<Case> cases = {
        {real / "inner", "<plain>"},
        {real / "not" / "yet" / "there", "<plain>"},  // missing entries are skipped
        {"relative/path", "更新路径无效"},
        {real / ".." / "real" / "inner", "更新路径无效"},  // even when it resolves inside
        {dir.path() / "link" / "inner", "更新位置包含链接"},
        {dir.path() / "link", "更新位置包含链接"},
        {real / "file-link", "更新位置包含链接"},
        {dir.path() / "link" / "missing" / "x", "更新位置包含链接"},
    };
    for (const auto& c : cases) EXPECT_EQ(guard_message(c.path), c.message) << c.path;
}

TEST(MacosUpdateSaveHandoff, WritesAPrivateCopyBesideTheInstaller) {
    testsupport::TempDir dir;
    const fs::path downloads = dir.path() / "assistant-updates";
    fs::create_directories(downloads);
    const std::string envelope = "{\"payload\":\"e30=\",\"signature\":\"\"}\n";
    ::umask(022);
    auto written = update_install::save_handoff(downloads / "Pellory.dmg", envelope);
    ASSERT_TRUE(written) << written.error().full();
    EXPECT_EQ(written->parent_path(), downloads);
    const std::string name = written->filename().string();
    EXPECT_TRUE(name.starts_with("assistant-update-") && name.ends_with(".json") && name.size() == 17 + 36 + 5) << name;
    EXPECT_EQ(testsupport::read_file(*written), envelope) << "the bytes are the verified envelope, unchanged";
    struct stat st {};
    ASSERT_EQ(::stat(written->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto second = update_install::save_handoff(downloads / "Pellory.dmg", envelope);
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *written) << "every hand-off gets a file of its own";
}

TEST(MacosUpdateSaveHandoff, RefusesALinkedFolderAndAMissingParent) {
    testsupport::TempDir dir;
    fs::create_directories(dir.path() / "real");
    fs::create_directory_symlink(dir.path() / "real", dir.path() / "state");
    auto linked = update_install::save_handoff(dir.path() / "state" / "x.dmg", "{}");
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().message(), "更新位置包含链接");
    EXPECT_TRUE(fs::is_empty(dir.path() / "real")) << "nothing is written through the link";

    auto no_parent = update_install::save_handoff("x.dmg", "{}");
    ASSERT_FALSE(no_parent);
    EXPECT_EQ(no_parent.error().message(), "更新目录缺失");
}

}  // namespace
