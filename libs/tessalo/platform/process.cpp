#include "tessalo/platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <system_error>
#include <thread>

#include "tessalo/base/cat.hpp"
#include "tessalo/base/fd.hpp"
#include "tessalo/base/os_error.hpp"
#include "tessalo/platform/env.hpp"

namespace platform::process {
namespace {

using Clock = std::chrono::steady_clock;

using Fd = tessalo::UniqueFd;

// posix_spawn attributes and file actions with RAII.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

int configure(SpawnSetup& s, const Options& options, short extra_flags) {
    // The child starts with default signal dispositions and an empty mask, whatever
    // this process ignores or blocks (SIGPIPE in particular).
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    if (int rc = posix_spawnattr_setsigdefault(&s.attr, &all)) return rc;
    if (int rc = posix_spawnattr_setsigmask(&s.attr, &none)) return rc;
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | extra_flags;
    if (extra_flags & POSIX_SPAWN_SETPGROUP) {
        if (int rc = posix_spawnattr_setpgroup(&s.attr, 0)) return rc;
    }
    if (int rc = posix_spawnattr_setflags(&s.attr, flags)) return rc;
    if (options.cwd) {
        if (int rc = posix_spawn_file_actions_addchdir_np(&s.actions, options.cwd->c_str())) return rc;
    }
    return 0;
}

struct Argv {
    std::vector<std::string> storage;
    std::vector<char*> ptrs;
    Argv(std::vector<std::string> items) : storage(std::move(items)) {
        for (auto& s : storage) ptrs.push_back(s.data());
        ptrs.push_back(nullptr);
    }
};

Argv make_env(const Options& options) { return Argv(options.environment ? *options.environment : env::snapshot()); }

Argv make_argv(const std::filesystem::path& program, const std::vector<std::string>& args) {
    std::vector<std::string> all;
    all.reserve(args.size() + 1);
    all.push_back(program.string());
    all.insert(all.end(), args.begin(), args.end());
    return Argv(std::move(all));
}

tessalo::Error start_error(const std::filesystem::path& program, int err) {
    return tessalo::os_error(tessalo::cat("failed to start ", program), err);
}

/// Starts `program` with the caller's streams, or with all three on /dev/null when
/// `quiet_streams`; descriptors above 2 are never inherited.
tessalo::Result<pid_t> start_child(const std::filesystem::path& program, const std::vector<std::string>& args,
                                   const Options& options, short extra_flags, bool quiet_streams) {
    if (!program.is_absolute()) return tessalo::fail(start_error(program, ENOENT));
    SpawnSetup setup;
    if (int e = configure(setup, options, extra_flags)) return tessalo::fail(start_error(program, e));
    if (quiet_streams) {
        posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    auto argv = make_argv(program, args);
    auto envp = make_env(options);
    pid_t pid = -1;
    if (int e = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.ptrs.data(), envp.ptrs.data()))
        return tessalo::fail(start_error(program, e));
    return pid;
}

void kill_and_reap(pid_t pid, int& status) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Writes to a pipe without letting SIGPIPE end this process: the signal is blocked for
// this thread during the write and a pending one is consumed afterwards.
ssize_t write_no_sigpipe(int fd, const char* data, std::size_t size) {
    sigset_t pipe_set, old;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    ssize_t n = ::write(fd, data, size);
    int err = errno;
    if (n < 0 && err == EPIPE) {
        struct timespec zero {};
        sigtimedwait(&pipe_set, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = err;
    return n;
}

}  // namespace

tessalo::Result<Output> run(const std::filesystem::path& program, const std::vector<std::string>& args,
                            const Options& options) {
    if (!program.is_absolute()) return tessalo::fail(start_error(program, ENOENT));
    tessalo::PipeEnds out, err, in;
    if (int e = tessalo::open_pipe(out)) return tessalo::fail(start_error(program, e));
    if (int e = tessalo::open_pipe(err)) return tessalo::fail(start_error(program, e));
    if (options.stdin_data) {
        if (int e = tessalo::open_pipe(in)) return tessalo::fail(start_error(program, e));
    }

    SpawnSetup setup;
    if (int e = configure(setup, options, POSIX_SPAWN_SETPGROUP)) return tessalo::fail(start_error(program, e));
    if (options.stdin_data) {
        posix_spawn_file_actions_adddup2(&setup.actions, in.read.get(), 0);
    } else {
        posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&setup.actions, out.write.get(), 1);
    posix_spawn_file_actions_adddup2(&setup.actions, err.write.get(), 2);
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

    auto argv = make_argv(program, args);
    auto envp = make_env(options);
    const auto deadline = Clock::now() + options.deadline;
    pid_t pid = -1;
    if (int e = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.ptrs.data(), envp.ptrs.data()))
        return tessalo::fail(start_error(program, e));

    out.write.reset();
    err.write.reset();
    in.read.reset();
    for (int fd : {out.read.get(), err.read.get(), in.write.get()})
        if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

    Output result;
    std::string_view to_write = options.stdin_data ? std::string_view(*options.stdin_data) : std::string_view();
    if (to_write.empty()) {
        in.write.reset();
        result.stdin_complete = true;
    }

    // The child's pipes, not files: read as the output arrives, without blocking, up to the cap.
    auto drain = [&](Fd& fd, std::string& sink, bool& truncated) {
        char buf[65536];
        for (;;) {
            ssize_t n = ::read(fd.get(), buf, sizeof buf);
            if (n > 0) {
                std::size_t room = options.output_cap > sink.size() ? options.output_cap - sink.size() : 0;
                std::size_t keep = std::min(room, static_cast<std::size_t>(n));
                sink.append(buf, keep);
                if (keep < static_cast<std::size_t>(n)) truncated = true;
                continue;
            }
            if (n == 0) fd.reset();                               // end of file
            else if (errno != EAGAIN && errno != EINTR) fd.reset();  // broken: stop reading
            if (n < 0 && errno == EINTR) continue;
            return;
        }
    };

    int status = 0;
    bool reaped = false;
    // Whatever ends this function early, the child is killed and reaped.
    struct ReapGuard {
        pid_t pid;
        bool& reaped;
        int& status;
        ~ReapGuard() {
            if (!reaped) kill_and_reap(pid, status);
        }
    } reap_guard{pid, reaped, status};
    for (;;) {
        if (!reaped) {
            pid_t w = ::waitpid(pid, &status, WNOHANG);
            if (w == pid) reaped = true;
        }
        if (reaped) {
            // The child is gone; take what is already in the pipes. Descendants that
            // still hold them open must not keep us waiting.
            if (out.read.get() >= 0) drain(out.read, result.out, result.out_truncated);
            if (err.read.get() >= 0) drain(err.read, result.err, result.err_truncated);
            break;
        }
        auto now = Clock::now();
        if (now >= deadline) {
            result.timed_out = true;
            kill_and_reap(pid, status);
            reaped = true;
            continue;
        }
        std::vector<pollfd> fds;
        if (out.read.get() >= 0) fds.push_back({out.read.get(), POLLIN, 0});
        if (err.read.get() >= 0) fds.push_back({err.read.get(), POLLIN, 0});
        if (in.write.get() >= 0) fds.push_back({in.write.get(), POLLOUT, 0});
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        // With every pipe closed, poll only sleeps; wake often enough to notice the exit.
        int timeout = static_cast<int>(std::min<long long>(left, fds.empty() ? 10 : 50));
        int rc = ::poll(fds.data(), fds.size(), std::max(timeout, 1));
        if (rc < 0 && errno != EINTR) {
            kill_and_reap(pid, status);
            reaped = true;
            continue;
        }
        for (const auto& p : fds) {
            if (!p.revents) continue;
            if (p.fd == out.read.get()) drain(out.read, result.out, result.out_truncated);
            else if (p.fd == err.read.get()) drain(err.read, result.err, result.err_truncated);
            else if (p.fd == in.write.get()) {
                if (p.revents & (POLLERR | POLLHUP)) {
                    in.write.reset();
                    continue;
                }
                ssize_t n = write_no_sigpipe(in.write.get(), to_write.data(), to_write.size());
                if (n > 0) to_write.remove_prefix(static_cast<std::size_t>(n));
                if (to_write.empty()) result.stdin_complete = true;
                if ((n < 0 && errno != EAGAIN && errno != EINTR) || to_write.empty()) in.write.reset();
            }
        }
    }
    if (!result.timed_out && WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.term_signal = WTERMSIG(status);
    }
    return result;
}

tessalo::Result<pid_t> spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                                      const Options& options) {
    pid_t pid = TESSALO_TRY(start_child(program, args, options, POSIX_SPAWN_SETSID, true));
    // Reap it whenever it ends, so no zombie stays behind.
    try {
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread for the reaper: the child still runs; it stays a zombie until we exit.
    }
    return pid;
}

tessalo::Result<pid_t> spawn_child(const std::filesystem::path& program, const std::vector<std::string>& args,
                                   const Options& options) {
    if (options.own_session) return start_child(program, args, options, POSIX_SPAWN_SETSID, true);
    return start_child(program, args, options, 0, false);
}

namespace {

ExitStatus exit_status(int status) {
    ExitStatus out;
    if (WIFEXITED(status)) out.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) out.term_signal = WTERMSIG(status);
    return out;
}

}  // namespace

tessalo::Result<ExitStatus> wait_child(pid_t pid) {
    int status = 0;
    for (;;) {
        if (::waitpid(pid, &status, 0) >= 0) break;
        if (errno != EINTR) return tessalo::fail(tessalo::os_error(tessalo::cat("failed to wait for process ", pid), errno));
    }
    return exit_status(status);
}

tessalo::Result<std::optional<ExitStatus>> poll_child(pid_t pid) {
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == 0) return std::optional<ExitStatus>{};
        if (done > 0) return std::optional<ExitStatus>(exit_status(status));
        if (errno != EINTR) return tessalo::fail(tessalo::os_error(tessalo::cat("failed to wait for process ", pid), errno));
    }
}

}  // namespace platform::process
