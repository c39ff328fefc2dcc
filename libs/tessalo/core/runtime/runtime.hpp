#pragma once
// The asynchronous run time of the manager: a worker pool for command tasks and a
// separate blocking pool for file, database, dialog and installer work.
//
// C++ has no suspended tasks here: a task that waits (for a lock, for blocking work)
// holds its thread. Both pools therefore grow when every thread is busy, so a waiting
// task never starves the holder it waits for. Threads that stay idle retire.
//
// Every task runs behind a catch-all: an escaping exception is handed to the panic
// logger ("manager.panic") and the pool keeps running.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

namespace runtime {

/// Runs `task` on the worker pool. Never blocks the caller.
void spawn(std::function<void()> task);

/// Runs `task` on the blocking pool. Never blocks the caller.
void spawn_blocking_detached(std::function<void()> task);

/// Runs `work` on the blocking pool; the future yields its value, or rethrows what it
/// threw (the caller decides what a dead blocking step means; see the owning command).
template <class F>
[[nodiscard]] auto spawn_blocking(F&& work)
    -> std::future<std::invoke_result_t<std::decay_t<F>>> {
    using R = std::invoke_result_t<std::decay_t<F>>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(work));
    auto future = task->get_future();
    // packaged_task stores the exception in the future, so the catch-all of the pool
    // never sees it: the awaiting body answers with its own failure text.
    spawn_blocking_detached([task] { (*task)(); });
    return future;
}

/// A lock with a single holder whose waiters are served strictly in arrival order.
/// Waiting never times out.
class FifoLock {
public:
    class Guard {
    public:
        Guard() = default;
        Guard(Guard&& other) noexcept : m_lock(std::exchange(other.m_lock, nullptr)) {}
        Guard& operator=(Guard&& other) noexcept {
            if (this != &other) {
                release();
                m_lock = std::exchange(other.m_lock, nullptr);
            }
            return *this;
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { release(); }

        /// Gives the lock to the next waiter early.
        void release();
        [[nodiscard]] bool owns_lock() const { return m_lock != nullptr; }

    private:
        friend class FifoLock;
        explicit Guard(FifoLock* lock) : m_lock(lock) {}
        FifoLock* m_lock = nullptr;
    };

    FifoLock();
    ~FifoLock();
    FifoLock(const FifoLock&) = delete;
    FifoLock& operator=(const FifoLock&) = delete;

    /// Waits for the lock (as long as it takes) and holds it until the guard ends.
    [[nodiscard]] Guard lock();
    /// Takes the lock only when it is free and nobody waits.
    [[nodiscard]] Guard try_lock();
    /// Number of callers holding or waiting for the lock.
    [[nodiscard]] std::uint64_t contenders() const;

private:
    void unlock();
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace runtime
