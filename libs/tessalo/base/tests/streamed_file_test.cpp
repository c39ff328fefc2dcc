#include "tessalo/base/streamed_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "tessalo/base/fd.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::write_file;

namespace {

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

TEST(StreamedFile, TheFinalNameChangesOnlyAtCommit) {
    testsupport::TempDir dir;
    const fs::path target = dir.path() / "export.md";
    write_file(target, "old");
    {
        auto file = tessalo::StreamedFile::create(target);
        ASSERT_TRUE(file) << file.error().full();
        ASSERT_TRUE(file->write("new "));
        ASSERT_TRUE(file->write("text"));
        EXPECT_EQ(read_file(target), "old") << "readers see the old file while the new one is written";
        EXPECT_TRUE(file->temp_path().filename().string().starts_with(tessalo::PARTIAL_PREFIX));
        ASSERT_TRUE(file->commit());
        EXPECT_FALSE(file->write("late")) << "a committed file takes no more bytes";
    }
    EXPECT_EQ(read_file(target), "new text");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"export.md"});

    {
        auto dropped = tessalo::StreamedFile::create(target);
        ASSERT_TRUE(dropped);
        ASSERT_TRUE(dropped->write("never"));
    }
    EXPECT_EQ(read_file(target), "new text") << "a writer dropped without commit changes nothing";
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"export.md"}) << "and leaves no partial file";
}

TEST(StreamedFile, AFolderWhereTheFileShouldBeFailsTheCommitAndLeavesNothing) {
    testsupport::TempDir dir;
    const fs::path target = dir.path() / "backup.json";
    fs::create_directories(target / "inside");
    fs::path seen_temp;
    tessalo::WriteStep seen_step = tessalo::WriteStep::create_parent;
    {
        auto file = tessalo::StreamedFile::create(
            target, {.durable = true, .describe = [&](tessalo::WriteStep step, int err, const fs::path& temp) {
                         seen_step = step;
                         seen_temp = temp;
                         return tessalo::Error("worded " + std::to_string(err));
                     }});
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->write("bytes"));
        auto committed = file->commit();
        ASSERT_FALSE(committed) << "a file is never renamed over a folder";
        EXPECT_EQ(committed.error().message(), "worded " + std::to_string(EISDIR)) << "the caller words the error";
        EXPECT_EQ(seen_step, tessalo::WriteStep::replace);
        EXPECT_EQ(seen_temp.parent_path(), dir.path()) << "the caller is told which temporary file failed";
    }
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"backup.json"}) << "the temporary file is gone";
    EXPECT_TRUE(fs::is_directory(target / "inside")) << "the folder is untouched";
}

TEST(StreamedFile, CreateFailuresKeepTheirErrorNumber) {
    testsupport::TempDir dir;
    write_file(dir.path() / "file", "x");
    struct Case {
        fs::path target;
        int err;
    };
    const Case cases[] = {
        {dir.path() / "missing" / "out", ENOENT},
        {dir.path() / "file" / "out", ENOTDIR},  // a file where the folder should be
    };
    for (const auto& c : cases) {
        errno = 0;
        auto file = tessalo::StreamedFile::create(c.target);
        ASSERT_FALSE(file) << c.target;
        EXPECT_EQ(errno, c.err) << c.target << ": callers classify the failure (a locked file) by errno";
        EXPECT_NE(file.error().message().find("(os error " + std::to_string(c.err) + ")"), std::string::npos)
            << file.error().message();
    }
}

TEST(StreamedFile, ACheckBeforeTheRenameStopsTheReplacement) {
    testsupport::TempDir dir;
    const fs::path target = dir.path() / "installer.dmg";
    write_file(target, "old image");
    auto file = tessalo::StreamedFile::create(target, {.mode = 0600});
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write("wrong digest"));
    auto committed = file->commit([] { return tessalo::Result<void>(tessalo::fail("sha256 mismatch")); });
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error().message(), "sha256 mismatch") << "the check's own error is returned as it is";
    EXPECT_EQ(read_file(target), "old image");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"installer.dmg"}) << "the rejected bytes are removed";
}

TEST(StreamedFile, AnOwnedTemporaryFileIsLockedUntilTheRename) {
    testsupport::TempDir dir;
    const fs::path target = dir.path() / "settings.json";
    auto file = tessalo::StreamedFile::create(
        target, {.mode = 0600, .owned_temp = true, .temp_name = [] { return std::string(".settings.json.0123456789ab.tmp"); }});
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write("{}"));

    // A second open file description: flock locks conflict between them as between processes.
    tessalo::UniqueFd other(::open(file->temp_path().c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(other.get(), 0);
    EXPECT_NE(::flock(other.get(), LOCK_EX | LOCK_NB), 0) << "a live write holds its temporary file's lock";
    tessalo::remove_abandoned_temps_of(target);
    EXPECT_TRUE(fs::exists(file->temp_path())) << "the cleaner of killed writes leaves a live one alone";

    ASSERT_TRUE(file->commit());
    EXPECT_EQ(::flock(other.get(), LOCK_EX | LOCK_NB), 0) << "the lock goes with the rename";
    EXPECT_EQ(read_file(target), "{}");
}

TEST(StreamedFile, AnExactModeIsNotNarrowedByTheUmask) {
    testsupport::TempDir dir;
    const mode_t old_umask = ::umask(077);
    for (bool exact : {false, true}) {
        const fs::path target = dir.path() / (exact ? "exact" : "plain");
        auto file = tessalo::StreamedFile::create(target, {.mode = 0644, .exact_mode = exact});
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->commit());
        EXPECT_EQ(mode_of(target), exact ? 0644u : 0600u) << (exact ? "fchmod sets the mode" : "the umask applies");
    }
    ::umask(old_umask);
}

TEST(RemoveAbandonedPartials, RemovesUnownedRegularPartialFilesAtOnce) {
    testsupport::TempDir dir;
    const auto& d = dir.path();
    const std::string prefix(tessalo::PARTIAL_PREFIX);
    // A writer still at work (its partial file is a second old) and one killed just now.
    auto live = tessalo::StreamedFile::create(d / "live.md");
    ASSERT_TRUE(live) << live.error().message();
    ASSERT_TRUE(live->write("half"));
    write_file(d / (prefix + "killed"), "x");
    write_file(d / "keep.md", "x");
    write_file(d / "elsewhere", "x");
    fs::create_symlink(d / "elsewhere", d / (prefix + "link"));
    fs::create_directories(d / (prefix + "folder"));

    tessalo::remove_abandoned_partials(d);

    std::vector<std::string> want{prefix + "folder", prefix + "link", live->temp_path().filename().string(),
                                  "elsewhere", "keep.md"};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names_in(d), want) << "an unowned partial file goes however young it is; a live writer's stays, "
                                    "and a link or folder of that name is nobody's partial file";
    ASSERT_TRUE(live->commit()) << "the live writer finishes undisturbed";
    EXPECT_EQ(read_file(d / "live.md"), "half");
}

}  // namespace
