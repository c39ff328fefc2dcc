#pragma once
// Child processes: posix_spawn with an argument vector (never a shell string), an explicit
// environment (the snapshot of platform::env unless the caller gives one), captured output
// with a byte cap, a deadline, and kill plus reap on every path.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tessalo/base/result.hpp"

namespace platform::process {

struct Options {
    /// "NAME=value" entries; none means `platform::env::snapshot()`.
    std::optional<std::vector<std::string>> environment;
    /// Working directory of the child; none keeps ours.
    std::optional<std::filesystem::path> cwd;
    /// The whole run, from spawn to reap; on expiry the child's process group is killed.
    std::chrono::milliseconds deadline{30000};
    /// Bytes kept of each of stdout and stderr; the rest is read and dropped.
    std::size_t output_cap = 16u << 20;
    /// Bytes fed to the child's stdin (then closed); none gives /dev/null.
    std::optional<std::string> stdin_data;
    /// `spawn_child` only: the child starts a session of its own with its standard streams on
    /// /dev/null, as a program started from the desktop, so it outlives its starter's session.
    bool own_session = false;
};

struct Output {
    /// The exit code, or -1 when the child was ended by a signal or the deadline.
    int exit_code = -1;
    /// The signal that ended the child, or 0.
    int term_signal = 0;
    bool timed_out = false;
    std::string out;
    std::string err;
    bool out_truncated = false;
    bool err_truncated = false;
    /// Every byte of `Options::stdin_data` reached the child's stdin (true when there was none).
    bool stdin_complete = false;

    /// True when the child exited by itself with code 0.
    [[nodiscard]] bool success() const { return exit_code == 0 && !timed_out; }
};

/// Runs `program` (an absolute path; never searched on PATH) with `args` (argv[1..]) and
/// waits for it. Fails only when the child cannot be started ("failed to start {program}"
/// with the system error as cause); a non-zero exit, a signal or the deadline are reported
/// in `Output`. The child runs in its own process group, which is killed on the deadline.
[[nodiscard]] tessalo::Result<Output> run(const std::filesystem::path& program, const std::vector<std::string>& args,
                                          const Options& options = {});

/// Starts `program` and leaves it running in a session of its own (stdin, stdout and
/// stderr on /dev/null); a background thread reaps it when it ends. Answers its pid.
[[nodiscard]] tessalo::Result<pid_t> spawn_detached(const std::filesystem::path& program,
                                                    const std::vector<std::string>& args, const Options& options = {});

/// Starts `program` as a child that inherits this process's standard streams and working
/// directory (and the environment snapshot unless `options` gives one) and returns its pid
/// without waiting. The caller must reap it with `wait_child`. Fails as `run` does when the
/// child cannot be started. `options.deadline`, `output_cap` and `stdin_data` do not apply.
[[nodiscard]] tessalo::Result<pid_t> spawn_child(const std::filesystem::path& program, const std::vector<std::string>& args,
                                                 const Options& options = {});

/// How a child ended.
struct ExitStatus {
    int exit_code = -1;   ///< the exit code, or -1 when a signal ended it
    int term_signal = 0;  ///< the signal that ended it, or 0
    [[nodiscard]] bool success() const { return exit_code == 0; }
};

/// Waits for the child `pid` to end and reaps it; fails with the system error of waitpid.
[[nodiscard]] tessalo::Result<ExitStatus> wait_child(pid_t pid);

/// Asks without blocking whether the child `pid` has ended: how it ended (it is then
/// reaped), or none while it runs. Fails with the system error of waitpid.
[[nodiscard]] tessalo::Result<std::optional<ExitStatus>> poll_child(pid_t pid);

}  // namespace platform::process
