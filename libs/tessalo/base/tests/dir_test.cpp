#include "tessalo/base/dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "support/temp_home.hpp"

namespace fs = std::filesystem;
using testsupport::write_file;

namespace {

std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Dir, OpenTellsFoldersLinksAndFilesApart) {
    testsupport::TempDir dir;
    const auto& d = dir.path();
    fs::create_directories(d / "folder");
    write_file(d / "file", "x");
    fs::create_directory_symlink(d / "folder", d / "link");

    struct Case {
        std::string name;
        tessalo::FolderLink link;
        std::set<int> errs;  // empty: opens
    };
    // Linux answers ENOTDIR for a link refused with O_DIRECTORY | O_NOFOLLOW, other systems ELOOP.
    const Case cases[] = {
        {"folder", tessalo::FolderLink::refuse, {}},
        {"link", tessalo::FolderLink::follow, {}},
        {"link", tessalo::FolderLink::refuse, {ELOOP, ENOTDIR}},
        {"file", tessalo::FolderLink::follow, {ENOTDIR}},
        {"missing", tessalo::FolderLink::follow, {ENOENT}},
    };
    for (const auto& c : cases) {
        auto opened = tessalo::Dir::open(d / c.name, c.link);
        if (c.errs.empty()) {
            EXPECT_TRUE(opened) << c.name;
        } else {
            ASSERT_FALSE(opened) << c.name;
            EXPECT_TRUE(c.errs.contains(opened.error()))
                << c.name << " gave " << opened.error() << ": the caller words its error from this number";
        }
    }
}

TEST(Dir, NamesListEveryEntryEachTime) {
    testsupport::TempDir dir;
    write_file(dir.path() / "a", "1");
    write_file(dir.path() / "b", "2");
    fs::create_directories(dir.path() / "c");
    auto opened = tessalo::Dir::open(dir.path(), tessalo::FolderLink::refuse);
    ASSERT_TRUE(opened);
    const std::vector<std::string> want{"a", "b", "c"};
    auto first = opened->names();
    auto second = opened->names();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(sorted(*first), want) << "\".\" and \"..\" are left out";
    EXPECT_EQ(sorted(*second), want) << "a second listing of one handle starts over from the first entry";
}

TEST(WalkTree, NeverFollowsALink) {
    testsupport::TempDir dir;
    const fs::path root = dir.path() / "root";
    const fs::path outside = dir.path() / "outside";
    write_file(root / "top.jsonl", "t");
    write_file(root / "day" / "inner.jsonl", "i");
    write_file(outside / "secret.jsonl", "s");
    fs::create_directory_symlink(outside, root / "day" / "linked-folder");
    fs::create_symlink(outside / "secret.jsonl", root / "linked-file.jsonl");
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);

    std::map<std::string, tessalo::EntryKind> met;
    auto walked = tessalo::walk_tree(root, [&](const tessalo::WalkEntry& e) {
        met[e.path.lexically_relative(root).string()] = e.kind;
    });
    ASSERT_TRUE(walked);
    const std::map<std::string, tessalo::EntryKind> want{
        {"top.jsonl", tessalo::EntryKind::file},
        {"day/inner.jsonl", tessalo::EntryKind::file},
        {"day/linked-folder", tessalo::EntryKind::other},
        {"linked-file.jsonl", tessalo::EntryKind::other},
        {"fifo", tessalo::EntryKind::other},
    };
    EXPECT_EQ(met, want) << "links are met as entries of their own and never entered or read through";

    const fs::path linked_root = dir.path() / "linked-root";
    fs::create_directory_symlink(root, linked_root);
    auto refused = tessalo::walk_tree(linked_root, [&](const tessalo::WalkEntry&) { ADD_FAILURE() << "entered"; });
    ASSERT_FALSE(refused) << "a root that is a link is not walked either";
    EXPECT_EQ(refused.error().path, linked_root);
    EXPECT_TRUE(refused.error().err == ENOTDIR || refused.error().err == ELOOP) << refused.error().err;
}

TEST(WalkTree, AFileWhereTheRootFolderShouldBeIsAFailureNamingIt) {
    testsupport::TempDir dir;
    write_file(dir.path() / "root", "not a folder");
    auto walked = tessalo::walk_tree(dir.path() / "root", [](const tessalo::WalkEntry&) {});
    ASSERT_FALSE(walked);
    EXPECT_EQ(walked.error().path, dir.path() / "root");
    EXPECT_EQ(walked.error().err, ENOTDIR);
}

TEST(NamesIn, KeepsWhatThePredicateAcceptsAndIsEmptyForAMissingFolder) {
    testsupport::TempDir dir;
    write_file(dir.path() / ".a.tmp", "1");
    write_file(dir.path() / "b", "2");
    auto kept = tessalo::names_in(dir.path(), tessalo::FolderLink::follow,
                                  [](std::string_view n) { return n.ends_with(".tmp"); });
    EXPECT_EQ(kept, std::vector<std::string>{".a.tmp"});
    EXPECT_TRUE(tessalo::names_in(dir.path() / "missing", tessalo::FolderLink::follow,
                                  [](std::string_view) { return true; })
                    .empty());
}

}  // namespace
