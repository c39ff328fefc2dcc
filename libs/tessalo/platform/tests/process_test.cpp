#include "tessalo/platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "tessalo/platform/env.hpp"
#include "tessalo/platform/open_watch.hpp"
#include "tessalo/platform/proc.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace std::chrono_literals;
using platform::process::Options;
using platform::process::run;

const std::filesystem::path kSh = "/bin/sh";

TEST(Process, CapturesBothStreamsAndTheExitCode) {
    auto r = run(kSh, {"-c", "printf 'out:%s' \"$1\"; printf err >&2; exit 3", "sh", "a b;$(x)"});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->out, "out:a b;$(x)") << "arguments reach the child as one vector entry each, unexpanded";
    EXPECT_EQ(r->err, "err");
    EXPECT_EQ(r->exit_code, 3);
    EXPECT_FALSE(r->success());
}

TEST(Process, ChildGetsTheExplicitEnvironmentOnly) {
    platform::env::set("TESSALO_PROCESS_TEST_VAR", "from-snapshot");
    auto r = run(kSh, {"-c", "printf '%s' \"$TESSALO_PROCESS_TEST_VAR\""});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out, "from-snapshot") << "the default environment is the snapshot";

    Options opts;
    opts.environment = std::vector<std::string>{"ONLY=1"};
    r = run(kSh, {"-c", "printf '%s-%s' \"$ONLY\" \"${TESSALO_PROCESS_TEST_VAR:-unset}\""}, opts);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out, "1-unset");
    platform::env::remove("TESSALO_PROCESS_TEST_VAR");
}

TEST(Process, DeadlineKillsTheWholeGroupAndReaps) {
    Options opts;
    opts.deadline = 300ms;
    auto start = std::chrono::steady_clock::now();
    // A grandchild that keeps the pipes open must not keep the run alive either.
    auto r = run(kSh, {"-c", "sleep 30 & echo started; sleep 30"}, opts);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->timed_out);
    EXPECT_EQ(r->exit_code, -1);
    EXPECT_EQ(r->out, "started\n");
    EXPECT_LT(took, 5s);
}

TEST(Process, OutputBeyondTheCapIsDroppedNotBlocking) {
    Options opts;
    opts.output_cap = 1000;
    auto r = run(kSh, {"-c", "head -c 1000000 /dev/zero"}, opts);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->success()) << "the child is never blocked on a full pipe";
    EXPECT_EQ(r->out.size(), 1000u);
    EXPECT_TRUE(r->out_truncated);
}

TEST(Process, FeedsStdin) {
    Options opts;
    opts.stdin_data = std::string(200000, 'z');
    auto r = run(kSh, {"-c", "wc -c"}, opts);
    ASSERT_TRUE(r);
    EXPECT_EQ(std::stoi(r->out), 200000);
    EXPECT_TRUE(r->stdin_complete);

    // A child that exits without reading must not kill us with SIGPIPE.
    r = run(kSh, {"-c", "exit 0"}, opts);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->success());
    EXPECT_FALSE(r->stdin_complete) << "200000 bytes do not fit a pipe the child never reads";
}

TEST(Process, StartFailuresAreErrors) {
    for (const char* program : {"/nonexistent/tool", "relative-tool"}) {
        auto r = run(program, {});
        ASSERT_FALSE(r) << program;
        EXPECT_EQ(r.error().message(), std::string("failed to start ") + program);
    }
}

TEST(Process, DetachedChildIsReaped) {
    auto pid = platform::process::spawn_detached(kSh, {"-c", "exit 0"});
    ASSERT_TRUE(pid);
    bool gone = false;
    for (int i = 0; i < 200 && !gone; ++i) {
        std::this_thread::sleep_for(10ms);
        // A zombie still answers kill(pid, 0); a reaped child does not.
        gone = ::kill(*pid, 0) != 0;
    }
    EXPECT_TRUE(gone) << "the background reaper collected the child";
}

TEST(Process, PollChildAnswersWithoutBlockingAndReapsOnce) {
    auto pid = platform::process::spawn_child(kSh, {"-c", "exec sleep 30"}, Options{});
    ASSERT_TRUE(pid);
    auto running = platform::process::poll_child(*pid);
    ASSERT_TRUE(running) << running.error().full();
    EXPECT_FALSE(running->has_value()) << "the child sleeps and is still running";
    ::kill(*pid, SIGKILL);
    std::optional<platform::process::ExitStatus> ended;
    for (int i = 0; i < 500 && !ended; ++i) {
        auto polled = platform::process::poll_child(*pid);
        ASSERT_TRUE(polled) << polled.error().full();
        ended = *polled;
        if (!ended) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->term_signal, SIGKILL);
    EXPECT_FALSE(platform::process::poll_child(*pid)) << "a reaped child is no child of ours any more";
}

TEST(Process, ChildInItsOwnSessionStaysOursToWatch) {
    // The updater starts the new manager so: a session of its own (it outlives the old
    // manager's session), no streams of ours, and still a child to watch and reap.
    Options options;
    options.own_session = true;
    auto pid = platform::process::spawn_child(
        kSh, {"-c", "[ \"$(readlink /proc/$$/fd/1)\" = /dev/null ] && [ \"$(readlink /proc/$$/fd/0)\" = /dev/null ] || exit 3; exec sleep 30"},
        options);
    ASSERT_TRUE(pid);
    EXPECT_EQ(::getsid(*pid), *pid) << "the child leads a session of its own";
    EXPECT_NE(::getsid(*pid), ::getsid(0));
    std::this_thread::sleep_for(200ms);
    auto running = platform::process::poll_child(*pid);
    ASSERT_TRUE(running) << running.error().full();
    EXPECT_FALSE(running->has_value()) << "its streams are /dev/null (else it exits 3)";
    ::kill(*pid, SIGKILL);
    auto ended = platform::process::wait_child(*pid);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->term_signal, SIGKILL);
}

TEST(Proc, ProcessIdsListTheRunningOnes) {
    auto pids = platform::process_ids();
    ASSERT_TRUE(pids) << pids.error().full();
    EXPECT_TRUE(std::is_sorted(pids->begin(), pids->end()));
    EXPECT_NE(std::find(pids->begin(), pids->end(), ::getpid()), pids->end()) << "this process is among them";
    EXPECT_EQ(std::find(pids->begin(), pids->end(), 1), pids->end()) << "ids above 1 only";
}

TEST(Proc, ExecutablePaths) {
    auto self = platform::current_exe();
    ASSERT_TRUE(self);
    EXPECT_EQ(self->filename(), "process_test");
    auto same = platform::exe_path_of_pid(::getpid());
    ASSERT_TRUE(same);
    EXPECT_EQ(*same, *self);
    EXPECT_FALSE(platform::exe_path_of_pid(0));
    EXPECT_FALSE(platform::exe_path_of_pid(0x3FFFFFFF)) << "no such process";
}

/// A child process that holds `path` open with `flags` until `release` is called.
class Holder {
public:
    Holder(const std::filesystem::path& path, int flags) {
        int ready[2];
        int go[2];
        EXPECT_EQ(::pipe(ready), 0);
        EXPECT_EQ(::pipe(go), 0);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(go[1]);  // so the parent's close ends the read below
            ::close(ready[0]);
            const int fd = ::open(path.c_str(), flags);
            char c = fd >= 0 ? 'y' : 'n';
            (void)::write(ready[1], &c, 1);
            (void)::read(go[0], &c, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(go[0]);
        m_go = go[1];
        char c = 0;
        EXPECT_EQ(::read(ready[0], &c, 1), 1);
        EXPECT_EQ(c, 'y') << "the child opened the file";
        ::close(ready[0]);
    }
    ~Holder() { release(); }
    void release() {
        if (m_pid <= 0) return;
        ::close(m_go);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }
    [[nodiscard]] pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_go = -1;
};

TEST(Proc, ProcessWritingSeesWriteAccessToTheSameFileOnly) {
    testsupport::TempDir dir;
    const auto file = dir.path() / "rollout.jsonl";
    const auto other = dir.path() / "other.jsonl";
    testsupport::write_file(file, "{}\n");
    testsupport::write_file(other, "{}\n");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(platform::process_writing(st.st_dev, st.st_ino), std::nullopt) << "nobody holds it yet";

    struct Case {
        const char* what;
        std::filesystem::path held;
        int flags;
        bool writer;
    };
    const Case cases[] = {
        {"appending, as Codex does", file, O_WRONLY | O_APPEND, true},
        {"read-write", file, O_RDWR, true},
        {"read only", file, O_RDONLY, false},
        {"another file written", other, O_WRONLY | O_APPEND, false},
    };
    for (const auto& c : cases) {
        Holder holder(c.held, c.flags);
        const auto found = platform::process_writing(st.st_dev, st.st_ino);
        if (c.writer) {
            EXPECT_EQ(found, std::optional<pid_t>(holder.pid())) << c.what;
        } else {
            EXPECT_EQ(found, std::nullopt) << c.what;
        }
        holder.release();
        EXPECT_EQ(platform::process_writing(st.st_dev, st.st_ino), std::nullopt)
            << c.what << ": a closed descriptor no longer counts";
    }
}

TEST(Proc, OpenWatchAndTheOneWalkSeeOpensOfTheFile) {
    testsupport::TempDir dir;
    const auto file = dir.path() / "rollout.jsonl";
    const auto other = dir.path() / "other.jsonl";
    testsupport::write_file(file, "{}\n");
    testsupport::write_file(other, "{}\n");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    auto watch = platform::OpenWatch::start({dir.path()});
    ASSERT_TRUE(watch) << "inotify watches a folder";
    EXPECT_FALSE(watch->maybe_opened(file)) << "nobody opened it since the watch began";
    EXPECT_TRUE(watch->maybe_opened(dir.path() / "elsewhere" / "x.jsonl")) << "an unwatched folder tells nothing";
    EXPECT_FALSE(platform::files_open_now().contains({st.st_dev, st.st_ino}));
    {
        Holder reader(file, O_RDONLY);
        EXPECT_TRUE(platform::files_open_now().contains({st.st_dev, st.st_ino})) << "open in any mode counts";
    }
    EXPECT_TRUE(watch->maybe_opened(file)) << "the open is reported even after the file was closed";
    EXPECT_FALSE(watch->maybe_opened(other)) << "reports are by name";
}

}  // namespace
