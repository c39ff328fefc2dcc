#pragma once
// The process locks that guard a change made in several steps, and the one policy for a
// fault while such a lock is held, for every family of the manager.
//
// The policy. A fault is an exception that leaves the holder's scope while it holds the
// lock: a panic, a failed allocation, a throwing test hook. An error answer is never a
// fault. After a fault the guarded data may be half changed and nobody can tell, so the
// lock is broken for the rest of the process: every later `lock()` fails at once with the
// family's own text, without waiting and without touching the guarded data, until the
// manager restarts. The boundary that caught the exception reports it (panic logger,
// dispatcher); the lock only remembers it. A broken lock blocks nobody and never touches another lock.
//
// Which locks follow it: every process lock whose holder changes shared state in more than
// one step that a fault could split. The relay switch (settings and the two live files),
// the update ticket store (its one ticket record) and the diagnostic upload queue (the
// preferences and a queue file in one hold). A lock whose holder's only change is one value
// copy or one atomic file replacement stays a plain std::mutex, since a fault leaves nothing
// half done there: the update schedule, the download limits, the active-update slot, the
// test hooks.

#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "tessalo/base/result.hpp"

namespace tessalo {

class FaultLock {
public:
    /// `broken_text`: the message of every `lock()` after a fault; a text of static storage
    /// (a literal), so a lock is constant-initialised and usable by threads that run on
    /// during exit.
    constexpr explicit FaultLock(std::string_view broken_text) : m_broken_text(broken_text) {}
    FaultLock(const FaultLock&) = delete;
    FaultLock& operator=(const FaultLock&) = delete;

    /// Holds the lock for its lifetime; breaks it when an exception unwinds through it.
    class Held {
    public:
        Held(Held&& other) noexcept = default;
        Held& operator=(Held&&) = delete;
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        ~Held() {
            // Runs before `m_guard` releases the mutex, so `m_broken` is only written under it.
            if (m_guard.owns_lock() && std::uncaught_exceptions() > m_uncaught) m_owner->m_broken = true;
        }

    private:
        friend class FaultLock;
        Held(FaultLock& owner, std::unique_lock<std::mutex> guard)
            : m_owner(&owner), m_guard(std::move(guard)), m_uncaught(std::uncaught_exceptions()) {}
        FaultLock* m_owner;
        std::unique_lock<std::mutex> m_guard;
        int m_uncaught;
    };

    /// Waits for the lock; fails with the broken text when an earlier holder faulted.
    [[nodiscard]] Result<Held> lock() {
        std::unique_lock guard(m_mutex);
        if (m_broken) return fail(std::string(m_broken_text));
        return Held(*this, std::move(guard));
    }

private:
    std::mutex m_mutex;
    bool m_broken = false;  ///< read and written only while `m_mutex` is held
    std::string_view m_broken_text;
};

}  // namespace tessalo
