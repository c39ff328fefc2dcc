#include "tessalo/base/atomic_write.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "tessalo/base/fd.hpp"
#include "tessalo/base/os_error.hpp"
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

/// Forks `count` writers into `children`: writer p saves `text(p)` to `target` `writes` times
/// and exits 0 only when every save succeeded.
void start_writers(const fs::path& target, int count, int writes, const std::function<std::string(int)>& text,
                   std::vector<pid_t>& children) {
    for (int p = 0; p < count; ++p) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const std::string bytes = text(p);
            int failures = 0;
            for (int i = 0; i < writes; ++i)
                if (!tessalo::atomic_write(target, bytes)) ++failures;
            ::_exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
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

/// ".<name>.<12 hex>.tmp" in the target's folder.
bool is_own_temp_of(const fs::path& temp, const fs::path& target) {
    return temp.parent_path() == target.parent_path() &&
           tessalo::is_temp_name_of(temp.filename().string(), target.filename().string());
}

TEST(AtomicWrite, FailuresNameThePathAndCarryTheCause) {
    testsupport::TempDir dir;
    const auto& d = dir.path();
    write_file(d / "file", "x");
    fs::create_directories(d / "target-is-dir");

    auto parent = tessalo::atomic_write(d / "file" / "sub" / "x.json", "new");
    ASSERT_FALSE(parent);
    EXPECT_EQ(parent.error().message(), "failed to create directory " + (d / "file" / "sub").string());

    const std::string replace_prefix = "failed to replace " + (d / "target-is-dir").string() + " with ";
    auto replaced = tessalo::atomic_write(d / "target-is-dir", "new");
    ASSERT_FALSE(replaced);
    ASSERT_TRUE(replaced.error().message().starts_with(replace_prefix)) << replaced.error().full();
    const fs::path replace_temp = replaced.error().message().substr(replace_prefix.size());
    EXPECT_TRUE(is_own_temp_of(replace_temp, d / "target-is-dir")) << replace_temp;
    EXPECT_FALSE(fs::exists(replace_temp)) << "a failed rename removes its temporary file";

    tessalo::testing::set_write_fault([](tessalo::WriteStep step, const fs::path&) {
        return step == tessalo::WriteStep::write ? ENOSPC : 0;
    });
    auto written = tessalo::atomic_write(d / "x.json", "new");
    tessalo::testing::set_write_fault(nullptr);
    ASSERT_FALSE(written);
    const std::string write_prefix = "failed to write temp file ";
    ASSERT_TRUE(written.error().message().starts_with(write_prefix)) << written.error().full();
    EXPECT_TRUE(is_own_temp_of(written.error().message().substr(write_prefix.size()), d / "x.json"));
    EXPECT_FALSE(fs::exists(d / "x.json"));

    for (const auto* r : {&parent, &replaced, &written}) {
        ASSERT_EQ(r->error().lines().size(), 2u) << "the operating-system error is the cause";
        EXPECT_NE(r->error().lines()[1].find("(os error "), std::string::npos);
    }
    EXPECT_EQ(names_in(d), (std::vector<std::string>{"file", "target-is-dir"})) << "no temporary file left";
}

TEST(AtomicWrite, NamesPlantedAtTheOldTemporaryNameAreNeverOpened) {
    testsupport::TempDir dir;
    const auto& d = dir.path();
    write_file(d / "victim", "keep");
    fs::create_directories(d / "temp-is-dir.json.tmp");
    fs::create_symlink(d / "victim", d / "temp-is-link.json.tmp");
    ASSERT_TRUE(tessalo::atomic_write(d / "temp-is-dir.json", "a"));
    ASSERT_TRUE(tessalo::atomic_write(d / "temp-is-link.json", "b"));
    EXPECT_EQ(read_file(d / "temp-is-link.json"), "b");
    EXPECT_EQ(read_file(d / "victim"), "keep") << "a planted link at a temporary name is never followed";
    EXPECT_TRUE(fs::is_directory(d / "temp-is-dir.json.tmp"));
}

TEST(AtomicWrite, PrivateModesHoldUnderAWideOpenUmask) {
    testsupport::TempDir dir;
    const mode_t old = ::umask(0);
    auto written = tessalo::atomic_write_private(dir.path() / "state" / "credentials" / "k", "secret");
    auto wide = tessalo::atomic_write(dir.path() / "shared" / "f", "x", {.file_mode = 0600, .dir_mode = 0755});
    ::umask(old);
    ASSERT_TRUE(written);
    ASSERT_TRUE(wide);
    EXPECT_EQ(mode_of(dir.path() / "state"), 0700u) << "umask 000 must not open a private folder to others";
    EXPECT_EQ(mode_of(dir.path() / "state" / "credentials"), 0700u);
    EXPECT_EQ(mode_of(dir.path() / "state" / "credentials" / "k"), 0600u);
    EXPECT_EQ(mode_of(dir.path() / "shared"), 0755u) << "other folder modes still follow the umask";
}

TEST(AtomicWrite, WritersInSeveralProcessesNeverShowAReaderATornFile) {
    testsupport::TempDir dir;
    const auto target = dir.path() / "settings.json";
    std::vector<std::string> payloads;
    for (int p = 0; p < 4; ++p) payloads.push_back(std::string(20000 + p, static_cast<char>('a' + p)));
    write_file(target, payloads[0]);

    std::vector<pid_t> children;
    ASSERT_NO_FATAL_FAILURE(start_writers(target, 4, 300, [&](int p) { return payloads[p]; }, children));
    std::set<std::string> whole(payloads.begin(), payloads.end());
    int torn = 0;
    int running = static_cast<int>(children.size());
    while (running > 0) {
        auto text = read_file(target);
        if (!whole.contains(text)) ++torn;
        running = 0;
        for (pid_t pid : children)
            if (::kill(pid, 0) == 0) ++running;
        int status = 0;
        while (::waitpid(-1, &status, WNOHANG) > 0) {
        }
    }
    for (pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    EXPECT_EQ(torn, 0) << "a reader must only ever see one writer's whole bytes";
    EXPECT_TRUE(whole.contains(read_file(target)));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"}) << "no temporary file left";
}

TEST(AtomicWrite, EveryProcessWriteSucceeds) {
    testsupport::TempDir dir;
    const auto target = dir.path() / "record.json";
    std::vector<pid_t> children;
    ASSERT_NO_FATAL_FAILURE(
        start_writers(target, 4, 200, [](int p) { return std::string(4096, static_cast<char>('a' + p)); }, children));
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a save must never fail for sharing a temporary file";
    }
}

TEST(AtomicWrite, UniqueTemporaryNeverOpensAPlantedFile) {
    testsupport::TempDir dir;
    const auto& d = dir.path();
    write_file(d / "victim", "keep");
    fs::create_hard_link(d / "victim", d / "secret.json.tmp");
    ASSERT_TRUE(tessalo::atomic_write(d / "secret.json", "new"));
    EXPECT_EQ(read_file(d / "secret.json"), "new");
    EXPECT_EQ(mode_of(d / "secret.json"), 0600u);
    EXPECT_EQ(read_file(d / "victim"), "keep") << "a file planted at the plain temporary name is left alone";
    EXPECT_EQ(names_in(d), (std::vector<std::string>{"secret.json", "secret.json.tmp", "victim"}));
}

TEST(AtomicWrite, CheckBeforeReplaceAndOwnErrorTexts) {
    testsupport::TempDir dir;
    const auto& d = dir.path();
    write_file(d / "kept.json", "old");
    tessalo::AtomicWriteOptions refuse;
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

// ---- Temporary files of killed writes: removed by the next write once nothing owns them.

/// Writes `bytes` to `target` in a child process that kills itself right before the rename,
/// so its temporary file stays behind exactly as a crash would leave it. Answers that
/// temporary file's name.
std::string temp_left_by_a_killed_write(const fs::path& target, const std::string& bytes) {
    const auto before = names_in(target.parent_path());
    pid_t pid = ::fork();
    if (pid == 0) {
        tessalo::testing::set_write_fault([](tessalo::WriteStep step, const fs::path&) {
            if (step == tessalo::WriteStep::replace) ::raise(SIGKILL);
            return 0;
        });
        (void)tessalo::atomic_write(target, bytes);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the writer must die before its rename";
    for (const auto& name : names_in(target.parent_path()))
        if (std::find(before.begin(), before.end(), name) == before.end()) return name;
    ADD_FAILURE() << "the killed write left no temporary file";
    return {};
}

/// A temporary-looking file whose lock is held, as a write still running holds it. flock
/// belongs to the open file description, so this descriptor locks out the cleaner even in
/// this process.
void hold_temp(const fs::path& path, std::optional<tessalo::UniqueFd>& fd) {
    write_file(path, "in flight");
    fd.emplace(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(::flock(fd->get(), LOCK_EX), 0);
}

TEST(AtomicWrite, TheNextWriteRemovesOnlyTemporaryFilesNoLiveWriterOwns) {
    testsupport::TempDir dir;
    const auto& d = dir.path();
    const auto target = d / "settings.json";
    write_file(target, "old");
    const std::string killed = temp_left_by_a_killed_write(target, "sk-relay-key");
    ASSERT_TRUE(tessalo::is_temp_name_of(killed, "settings.json")) << killed;
    ASSERT_EQ(read_file(d / killed), "sk-relay-key") << "the leftover holds the unsaved bytes";

    write_file(d / ".settings.json.0123456789ab.tmp", "left by an older version, unlocked");
    std::optional<tessalo::UniqueFd> live;
    hold_temp(d / ".settings.json.aaaaaaaaaaaa.tmp", live);
    write_file(d / ".other.json.0123456789ab.tmp", "another file's leftover");
    fs::create_directory(d / ".settings.json.bbbbbbbbbbbb.tmp");
    write_file(d / "victim", "keep");
    fs::create_symlink(d / "victim", d / ".settings.json.cccccccccccc.tmp");

    ASSERT_TRUE(tessalo::atomic_write(target, "new"));
    EXPECT_EQ(read_file(target), "new");
    const std::vector<std::string> expected{".other.json.0123456789ab.tmp", ".settings.json.aaaaaaaaaaaa.tmp",
                                            ".settings.json.bbbbbbbbbbbb.tmp", ".settings.json.cccccccccccc.tmp",
                                            "settings.json", "victim"};
    EXPECT_EQ(names_in(d), expected)
        << "the killed write's and the unlocked leftover go; a locked temporary file (a write still running), "
           "another file's, a folder and a link stay";
    EXPECT_EQ(read_file(d / "victim"), "keep") << "a link is never followed";

    // The sweep of a whole folder (sign-out) takes every file's leftovers, still never a
    // locked one.
    tessalo::remove_abandoned_temps_in(d);
    const std::vector<std::string> swept{".settings.json.aaaaaaaaaaaa.tmp", ".settings.json.bbbbbbbbbbbb.tmp",
                                         ".settings.json.cccccccccccc.tmp", "settings.json", "victim"};
    EXPECT_EQ(names_in(d), swept);
    live.reset();  // the write "ends" without renaming: now abandoned
    tessalo::remove_abandoned_temps_in(d);
    EXPECT_FALSE(fs::exists(d / ".settings.json.aaaaaaaaaaaa.tmp")) << "its lock is free once its owner is gone";
}

TEST(AtomicWrite, ACleanerRunningBesideWritersInOtherProcessesNeverCostsAWrite) {
    // Each write cleans its file's leftovers; writers that create their temporary file at
    // the very moment a cleaner looks must neither lose it nor fail.
    testsupport::TempDir dir;
    const auto target = dir.path() / "record.json";
    std::vector<pid_t> children;
    ASSERT_NO_FATAL_FAILURE(
        start_writers(target, 3, 300, [](int p) { return std::string(2048, static_cast<char>('a' + p)); }, children));
    pid_t cleaner = ::fork();
    ASSERT_GE(cleaner, 0);
    if (cleaner == 0) {
        for (;;) tessalo::remove_abandoned_temps_in(dir.path());
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a cleaner must never take a live write's file";
    }
    ::kill(cleaner, SIGKILL);
    ::waitpid(cleaner, nullptr, 0);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"record.json"});
}

TEST(AtomicWrite, ATextOverTheReadersLimitIsRefusedBeforeAnythingIsWritten) {
    testsupport::TempDir dir;
    const auto target = dir.path() / "settings.json";
    write_file(target, "previous");
    auto over = tessalo::atomic_write_private(target, std::string(101, 'x'), {.max_bytes = 100});
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message(), target.string() + " 超过 100 字节，已拒绝写入");
    EXPECT_EQ(read_file(target), "previous") << "the file the reader can still load stays";
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"}) << "nothing was written";
    ASSERT_TRUE(tessalo::atomic_write_private(target, std::string(100, 'y'), {.max_bytes = 100}))
        << "a text of exactly the limit is what the reader accepts";
    EXPECT_EQ(read_file(target), std::string(100, 'y'));
}

TEST(AtomicWrite, PrivateWritesKeepTheirModesWhateverTheOptionsSay) {
    testsupport::TempDir dir;
    const mode_t old = ::umask(0);
    auto written = tessalo::atomic_write_private(dir.path() / "state" / "queue.json", "[]",
                                                 {.file_mode = 0644, .dir_mode = 0777});
    auto made = tessalo::create_private_dir(dir.path() / "state2" / "native-model-catalogs");
    ::umask(old);
    ASSERT_TRUE(written);
    ASSERT_TRUE(made);
    EXPECT_EQ(mode_of(dir.path() / "state"), 0700u) << "the one route for state files gives folders 0700";
    EXPECT_EQ(mode_of(dir.path() / "state" / "queue.json"), 0600u) << "and files 0600";
    EXPECT_EQ(mode_of(dir.path() / "state2"), 0700u);
    EXPECT_EQ(mode_of(dir.path() / "state2" / "native-model-catalogs"), 0700u);
}

}  // namespace
