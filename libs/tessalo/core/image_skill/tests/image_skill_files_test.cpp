// The path guard, the crash-safe replace and the bounded read, on real links and files.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "tessalo/core/image_skill/files.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
using image_skill::ensure_unlinked;
using image_skill::write_asset;
using image_skill::runtime::read_limited;

TEST(ImageSkillFiles, GuardRefusesLinksAndSharedFiles) {
    testsupport::TempDir dir;
    const fs::path real = dir.path() / "real";
    fs::create_directories(real / "inside");
    fs::create_directory_symlink(real, dir.path() / "linked");
    testsupport::write_file(real / "file", "x");
    ASSERT_EQ(::link((real / "file").c_str(), (real / "second-link").c_str()), 0);
    testsupport::write_file(real / "single", "x");

    struct Case {
        fs::path path;
        const char* expected;  ///< null: passes
        const char* why;
    } cases[] = {
        {real / "not-yet" / "deeper" / "file", nullptr, "missing folders are still to be created"},
        {real / "single", nullptr, "a plain file of ours"},
        {real / "inside", nullptr, "folders pass"},
        {"relative/path", "请使用无链接的绝对路径", "relative"},
        {real / ".." / "real", "请使用无链接的绝对路径", "a .. component"},
        {dir.path() / "linked" / "inside" / "x", "技能目录包含链接，请选择普通用户目录", "a linked folder above"},
        {dir.path() / "linked", "技能目录包含链接，请选择普通用户目录", "the link itself"},
        {real / "file", "文件归属或链接异常", "a file with a second hard link"},
    };
    for (const auto& c : cases) {
        auto r = ensure_unlinked(c.path);
        if (!c.expected) EXPECT_TRUE(r) << c.why << ": " << r.error().full();
        else {
            ASSERT_FALSE(r) << c.why;
            EXPECT_EQ(r.error().message(), c.expected) << c.why;
        }
    }
}

TEST(ImageSkillFiles, ReplaceLeavesOnePrivateFileAndNoSibling) {
    testsupport::TempDir dir;
    const fs::path target = dir.path() / "result.json";
    ASSERT_TRUE(write_asset(target, "first"));
    ASSERT_TRUE(write_asset(target, "second"));
    EXPECT_EQ(testsupport::read_file(target), "second");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << "no pending sibling";

    EXPECT_EQ(image_skill::pending_sibling("/a/SKILL.md", "u"), fs::path("/a/SKILL.pending-u"));
    EXPECT_EQ(image_skill::pending_sibling("/a/.assistant-manifest.json", "u"), fs::path("/a/.assistant-manifest.pending-u"));
    EXPECT_EQ(image_skill::pending_sibling("/a/noext", "u"), fs::path("/a/noext.pending-u"));

    // A folder where the file should be: the rename fails and nothing is left behind.
    fs::create_directories(dir.path() / "blocked" / "x");
    auto blocked = write_asset(dir.path() / "blocked", "bytes");
    EXPECT_FALSE(blocked);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST(ImageSkillFiles, BoundedReadStopsAtTheLimit) {
    testsupport::TempDir dir;
    testsupport::write_file(dir.path() / "exact", std::string(100, 'a'));
    testsupport::write_file(dir.path() / "over", std::string(101, 'a'));
    fs::create_directory(dir.path() / "folder");
    fs::create_symlink(dir.path() / "exact", dir.path() / "link");

    auto exact = read_limited(dir.path() / "exact", 100);
    ASSERT_TRUE(exact) << exact.error().full();
    EXPECT_EQ(exact->size(), 100u);
    EXPECT_EQ(read_limited(dir.path() / "over", 100).error().message(), "文件归属、链接或大小无效");
    EXPECT_EQ(read_limited(dir.path() / "folder", 100).error().message(), "文件归属、链接或大小无效");
    EXPECT_EQ(read_limited(dir.path() / "link", 100).error().message(), "技能目录包含链接，请选择普通用户目录");
    EXPECT_FALSE(read_limited(dir.path() / "missing", 100)) << "a missing file is the system's error";
}
