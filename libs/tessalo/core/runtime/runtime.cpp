#include "tessalo/core/runtime/runtime.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "tessalo/core/panic/panic_logger.hpp"

namespace runtime {
namespace {

using namespace std::chrono_literals;

/// A pool that starts a thread whenever a task arrives and no thread is idle (up to
/// `max_threads`), and lets a thread retire after `idle_timeout` without work.
/// Pools live for the whole process and are never destroyed, so detached threads
/// never outlive their pool.
class Pool {
public:
    Pool(std::size_t keep_threads, std::size_t max_threads, std::chrono::milliseconds idle_timeout)
        : m_keep(keep_threads), m_max(max_threads), m_idle_timeout(idle_timeout) {}

    void submit(std::function<void()> task) {
        std::unique_lock lock(m_mutex);
        m_queue.push_back(std::move(task));
        if (m_idle > m_queue.size() - 1) {
            m_ready.notify_one();
            return;
        }
        if (m_threads < m_max) {
            ++m_threads;
            std::thread([this] { run(); }).detach();
        } else {
            m_ready.notify_one();
        }
    }

private:
    using Item = std::function<void()>;

    void run() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            ++m_idle;
            bool woke = m_ready.wait_for(lock, m_idle_timeout, [this] { return !m_queue.empty(); });
            --m_idle;
            if (!woke) {
                if (m_threads > m_keep) {
                    --m_threads;
                    return;
                }
                continue;
            }
            Item item = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            run_guarded(item);
            item = nullptr;  // the task's captures die outside the lock
            lock.lock();
        }
    }

    static void run_guarded(Item& item) noexcept {
        try {
            item();
        } catch (...) {
            // The task boundary: report once and keep the thread serving.
            panic::report_current_exception();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<Item> m_queue;
    std::size_t m_threads = 0;
    std::size_t m_idle = 0;
    const std::size_t m_keep;
    const std::size_t m_max;
    const std::chrono::milliseconds m_idle_timeout;
};

Pool& worker_pool() {
    static Pool* pool = new Pool(std::max(2u, std::thread::hardware_concurrency()), 256, 10s);
    return *pool;
}

Pool& blocking_pool() {
    static Pool* pool = new Pool(0, 512, 10s);
    return *pool;
}

}  // namespace

void spawn(std::function<void()> task) { worker_pool().submit(std::move(task)); }

void spawn_blocking_detached(std::function<void()> task) { blocking_pool().submit(std::move(task)); }

// ---- FifoLock -------------------------------------------------------------------------

struct FifoLock::State {
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t next_ticket = 0;  ///< handed to the next caller of lock()
    std::uint64_t serving = 0;      ///< the ticket that holds the lock
};

FifoLock::FifoLock() : m_state(std::make_unique<State>()) {}
FifoLock::~FifoLock() = default;

FifoLock::Guard FifoLock::lock() {
    std::unique_lock lock(m_state->mutex);
    const std::uint64_t ticket = m_state->next_ticket++;
    m_state->changed.wait(lock, [&] { return m_state->serving == ticket; });
    return Guard(this);
}

FifoLock::Guard FifoLock::try_lock() {
    std::lock_guard lock(m_state->mutex);
    if (m_state->serving != m_state->next_ticket) return Guard();
    ++m_state->next_ticket;
    return Guard(this);
}

std::uint64_t FifoLock::contenders() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->next_ticket - m_state->serving;
}

void FifoLock::unlock() {
    // Notify under the mutex: a waiter cannot return (and its owner cannot destroy the
    // lock) before this call is done with the condition variable.
    std::lock_guard lock(m_state->mutex);
    ++m_state->serving;
    m_state->changed.notify_all();
}

void FifoLock::Guard::release() {
    if (m_lock) std::exchange(m_lock, nullptr)->unlock();
}

}  // namespace runtime
