#pragma once
// The single-instance guard: an exclusively locked file `locks/loopback-port-<port>.lock`
// in the application state directory plus a TCP listener on 127.0.0.1:<port>. The start-up
// takes it once and holds it for the life of the process. The listener also carries one
// request, from a second start of the manager: show the window (`ShowRequests`).

#include <cstdint>
#include <functional>
#include <memory>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tessalo/base/fd.hpp"
#include "tessalo/base/file_lock.hpp"
#include "tessalo/base/result.hpp"

namespace ports {

inline constexpr std::uint16_t DEFAULT_GUARD_PORT = 57319;

/// An unsigned 16-bit decimal: digits only, one optional leading "+", leading zeros allowed.
[[nodiscard]] std::optional<std::uint16_t> parse_port_number(std::string_view text);

/// `TESSALO_GUARD_PORT` (or `TESSALO_MANAGER_GUARD_PORT` when the first is unset or not
/// valid UTF-8) when it holds a valid number, else 57319 plus a valid
/// `TESSALO_GUARD_PORT_OFFSET` (wrapping), else 57319. Never fails.
[[nodiscard]] std::uint16_t manager_guard_port();

/// Whether a TCP connection to 127.0.0.1:<port> is established within 200 ms (closed at
/// once, nothing sent). Every failure is false.
[[nodiscard]] bool can_connect_loopback_port(std::uint16_t port);

/// Held for the life of the process; dropping it releases the lock and the port.
class LoopbackPortGuard {
public:
    LoopbackPortGuard() = default;
    LoopbackPortGuard(LoopbackPortGuard&& other) noexcept = default;
    LoopbackPortGuard& operator=(LoopbackPortGuard&& other) noexcept = default;
    LoopbackPortGuard(const LoopbackPortGuard&) = delete;
    LoopbackPortGuard& operator=(const LoopbackPortGuard&) = delete;

    /// The lock file (absent for port 0).
    [[nodiscard]] const std::optional<std::filesystem::path>& lock_path() const { return m_lock_path; }
    [[nodiscard]] bool has_lock_file() const { return m_lock.has_value(); }
    [[nodiscard]] bool has_listener() const { return m_listener_fd.get() >= 0; }
    /// True when the guard holds the lock but not the port.
    [[nodiscard]] bool is_fallback() const { return m_is_fallback; }
    /// The port the listener is bound to (the system's choice for port 0), or 0 without one.
    [[nodiscard]] std::uint16_t listener_port() const;
    /// The listening socket, or -1 without one (owned by the guard).
    [[nodiscard]] int listener_fd() const { return m_listener_fd.get(); }

private:
    friend tessalo::Result<LoopbackPortGuard> acquire_loopback_port_guard_in(const std::filesystem::path&,
                                                                             std::uint16_t);
    std::optional<std::filesystem::path> m_lock_path;
    std::optional<tessalo::FileLock> m_lock;
    tessalo::UniqueFd m_listener_fd{-1};
    bool m_is_fallback = false;
};

/// Takes the guard for `port` with its lock file in the default `locks` folder. A failure's
/// text is the system error's and it carries the system error number; its kind is
/// `would_block` when another process holds the lock file and `address_in_use` when the
/// port is taken and answers (another instance), none for anything else (folder, open,
/// lock or bind failure).
[[nodiscard]] tessalo::Result<LoopbackPortGuard> acquire_resilient_loopback_port_guard(std::uint16_t port);

/// The same with an explicit `locks` folder.
[[nodiscard]] tessalo::Result<LoopbackPortGuard> acquire_loopback_port_guard_in(
    const std::filesystem::path& locks_dir, std::uint16_t port);

/// The lock file of `port`'s guard in `locks_dir`, and in the default `locks` folder.
[[nodiscard]] std::filesystem::path lock_path_in(const std::filesystem::path& locks_dir, std::uint16_t port);
[[nodiscard]] std::filesystem::path default_lock_path(std::uint16_t port);

/// The file beside a guard's lock file that holds the running instance's show token.
[[nodiscard]] std::filesystem::path show_token_path(const std::filesystem::path& lock_path);

/// The running instance's side of the show request: writes a new random token to
/// `token_path` (readable by this user only) and answers connections on `listener_fd` (the
/// guard's socket) on a thread of its own. A connection whose first line is
/// "tessalo-show <token>" calls `on_show` (on that thread); anything else (other bytes, a
/// wrong or missing token, a silent peer, which is dropped after a second) is ignored.
/// Dropping it stops the thread; the socket stays with the guard.
class ShowRequests {
public:
    ~ShowRequests();
    ShowRequests(const ShowRequests&) = delete;
    ShowRequests& operator=(const ShowRequests&) = delete;
    [[nodiscard]] static tessalo::Result<std::unique_ptr<ShowRequests>> start(
        int listener_fd, const std::filesystem::path& token_path, std::function<void()> on_show);

private:
    struct State;
    explicit ShowRequests(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};

/// The second start's side: sends "tessalo-show <token>" with the token read from
/// `token_path` to 127.0.0.1:<port>. Fails when the token cannot be read or nothing answers.
[[nodiscard]] tessalo::Result<void> request_show(std::uint16_t port, const std::filesystem::path& token_path);

}  // namespace ports
