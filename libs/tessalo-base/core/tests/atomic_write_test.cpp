#include "core/atomic_write.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "core/os_error.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::write_file;

namespace {

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(AtomicWrite, TemporaryNameAppendsTmpToTheExtension) {
    EXPECT_EQ(tessalo::temp_path_for("/a/settings.json"), fs::path("/a/settings.json.tmp"));
    EXPECT_EQ(tessalo::temp_path_for("/a/assistant-installation-id"), fs::path("/a/assistant-installation-id.tmp"));
    EXPECT_EQ(tessalo::temp_path_for("/a/x.tar.gz"), fs::path("/a/x.tar.gz.tmp"));
}

TEST(AtomicWrite, CreatesParentsAndReplacesWithMode0600) {
    testsupport::TempDir dir;
    const auto target = dir.path() / "a" / "b" / "settings.json";
    ASSERT_TRUE(tessalo::atomic_write(target, "{\"x\":1}"));
    EXPECT_EQ(read_file(target), "{\"x\":1}");
    EXPECT_EQ(mode_of(target), 0600u);

    // An existing, more open file takes the new file's mode.
    ::chmod(target.c_str(), 0644);
    ASSERT_TRUE(tessalo::atomic_write(target, ""));
    EXPECT_EQ(read_file(target), "");
    EXPECT_EQ(mode_of(target), 0600u) << "the replaced file takes the temporary file's mode";
    EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"settings.json"}) << "no temporary file left";
}

TEST(AtomicWrite, PrivateVariantCreatesFolders0700) {
    testsupport::TempDir dir;
    const auto target = dir.path() / "credentials" / "k.credential";
    ASSERT_TRUE(tessalo::atomic_write_private(target, "secret"));
    EXPECT_EQ(mode_of(target.parent_path()), 0700u);
    EXPECT_EQ(mode_of(target), 0600u);
}

TEST(AtomicWrite, FailuresNameThePathAndCarryTheCause) {
    testsupport::TempDir dir;
    const auto& d = dir.path();
    write_file(d / "file", "x");
    fs::create_directories(d / "target-is-dir");
    fs::create_directories(d / "temp-is-dir.json.tmp");
    write_file(d / "victim", "keep");
    fs::create_symlink(d / "victim", d / "temp-is-link.json.tmp");

    struct Case {
        fs::path target;
        std::string message;
    };
    const Case cases[] = {
        {d / "file" / "sub" / "x.json", "failed to create directory " + (d / "file" / "sub").string()},
        {d / "target-is-dir", "failed to replace " + (d / "target-is-dir").string() + " with " +
                                  (d / "target-is-dir.tmp").string()},
        {d / "temp-is-dir.json", "failed to write temp file " + (d / "temp-is-dir.json.tmp").string()},
        {d / "temp-is-link.json", "failed to write temp file " + (d / "temp-is-link.json.tmp").string()},
    };
    for (const auto& c : cases) {
        auto r = tessalo::atomic_write(c.target, "new");
        ASSERT_FALSE(r) << c.target;
        EXPECT_EQ(r.error().message(), c.message);
        ASSERT_EQ(r.error().lines().size(), 2u) << "the operating-system error is the cause";
        EXPECT_NE(r.error().lines()[1].find("(os error "), std::string::npos);
    }
    EXPECT_EQ(read_file(d / "victim"), "keep") << "a planted link at the temporary name is never followed";
    EXPECT_FALSE(fs::exists(d / "target-is-dir.tmp")) << "a failed rename removes its temporary file";
}

TEST(AtomicWrite, UniqueTemporaryNeverOpensAPlantedFile) {
    testsupport::TempDir dir;
    const auto& d = dir.path();
    write_file(d / "victim", "keep");
    fs::create_hard_link(d / "victim", d / "secret.json.tmp");
    tessalo::AtomicWriteOptions options{.unique_temp = true};
    ASSERT_TRUE(tessalo::atomic_write(d / "secret.json", "new", options));
    EXPECT_EQ(read_file(d / "secret.json"), "new");
    EXPECT_EQ(mode_of(d / "secret.json"), 0600u);
    EXPECT_EQ(read_file(d / "victim"), "keep") << "a file planted at the plain temporary name is left alone";
    EXPECT_EQ(names_in(d), (std::vector<std::string>{"secret.json", "secret.json.tmp", "victim"}));
}

TEST(AtomicWrite, CheckBeforeReplaceAndOwnErrorTexts) {
    testsupport::TempDir dir;
    const auto& d = dir.path();
    write_file(d / "kept.json", "old");
    tessalo::AtomicWriteOptions refuse{.unique_temp = true};
    refuse.before_replace = [] { return tessalo::Result<void>(tessalo::fail("位置已变化")); };
    auto refused = tessalo::atomic_write(d / "kept.json", "new", refuse);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().full(), "位置已变化") << "the check's own error comes back as it is";
    EXPECT_EQ(read_file(d / "kept.json"), "old");
    EXPECT_EQ(names_in(d), std::vector<std::string>{"kept.json"}) << "and the temporary file is gone";

    fs::create_directories(d / "dir-target");
    std::vector<tessalo::WriteStep> steps;
    tessalo::AtomicWriteOptions worded;
    worded.describe = [&](tessalo::WriteStep step, int err, const fs::path&) {
        steps.push_back(step);
        return tessalo::Error(tessalo::os_error_text(err)).context("保存失败");
    };
    auto replaced = tessalo::atomic_write(d / "dir-target", "x", worded);
    auto parent = tessalo::atomic_write(d / "kept.json" / "sub" / "x", "x", worded);
    ASSERT_FALSE(replaced);
    ASSERT_FALSE(parent);
    EXPECT_EQ(replaced.error().message(), "保存失败");
    EXPECT_NE(replaced.error().full().find("(os error "), std::string::npos);
    EXPECT_EQ(steps, (std::vector<tessalo::WriteStep>{tessalo::WriteStep::replace, tessalo::WriteStep::create_parent}));
}

TEST(AtomicWrite, ConcurrentWritersOfOnePathNeverTearTheFile) {
    testsupport::TempDir dir;
    const auto target = dir.path() / "state.json";
    std::set<std::string> written;
    std::vector<std::string> payloads;
    for (int t = 0; t < 8; ++t) payloads.push_back(std::string(4096 + t, static_cast<char>('a' + t)));
    written.insert(payloads.begin(), payloads.end());

    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i)
                if (!tessalo::atomic_write(target, payloads[t])) ++failures;
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0) << "writers of one path must not share a temporary file";
    EXPECT_TRUE(written.contains(read_file(target))) << "the file is one whole payload";
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"state.json"});
}

}  // namespace
