#pragma once
// Failures and kills at a chosen step of the file replacements (`tessalo::atomic_write`'s
// fault seam), for tests; the seam is reset when the object goes away.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "tessalo/base/atomic_write.hpp"

namespace testsupport {

class WriteFault {
public:
    explicit WriteFault(tessalo::testing::WriteFault fault) { tessalo::testing::set_write_fault(std::move(fault)); }
    ~WriteFault() { tessalo::testing::set_write_fault(nullptr); }
    WriteFault(const WriteFault&) = delete;
    WriteFault& operator=(const WriteFault&) = delete;

    /// Fails `step` of every write whose target's file name is `name` with `err`.
    static tessalo::testing::WriteFault fail_named(std::string name, tessalo::WriteStep step, int err = EIO) {
        return [name = std::move(name), step, err](tessalo::WriteStep s, const std::filesystem::path& target) {
            return s == step && target.filename() == name ? err : 0;
        };
    }
    /// Fails `step` of the write of exactly `target` with `err`.
    static tessalo::testing::WriteFault fail_at(std::filesystem::path target, tessalo::WriteStep step, int err = EIO) {
        return [target = std::move(target), step, err](tessalo::WriteStep s, const std::filesystem::path& t) {
            return s == step && t == target ? err : 0;
        };
    }
};

/// Runs `body` in a child process that kills itself (SIGKILL) at its `kill_at`-th write
/// step (counted from 0, every writer that reports to the seam) and is killed after
/// `seconds` when it hangs. Answers the child's exit code (0 when `body` answered true,
/// 1 when false), or -1 when it was killed. The parent must hold no open database.
inline int killed_at_write_step(int kill_at, const std::function<bool()>& body, unsigned seconds = 30) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(seconds);
        int steps = 0;
        tessalo::testing::set_write_fault([&](tessalo::WriteStep, const std::filesystem::path&) {
            if (steps++ == kill_at) ::raise(SIGKILL);
            return 0;
        });
        ::_exit(body() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/// Runs `body` in a child that is killed (no unwinding, no clean-up) right before write step
/// number `kill_at` (counted from 1); true when the child got there.
inline bool killed_before_write_step(int kill_at, const std::function<void()>& body) {
    return killed_at_write_step(kill_at - 1, [&] {
        body();
        return true;
    }) == -1;
}

/// How many write steps `body` takes (every writer that reports to the seam).
inline int write_steps_of(const std::function<void()>& body) {
    int n = 0;
    tessalo::testing::set_write_fault([&](tessalo::WriteStep, const std::filesystem::path&) {
        ++n;
        return 0;
    });
    body();
    tessalo::testing::set_write_fault({});
    return n;
}

}  // namespace testsupport
