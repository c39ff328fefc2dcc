#include "ports/ports.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/atomic_write.hpp"
#include "core/cat.hpp"
#include "core/os_error.hpp"
#include "paths/paths.hpp"
#include "platform/env.hpp"
#include "utf8/utf8.hpp"

namespace ports {
namespace {

GuardError os_guard_error(int err) {
    GuardErrorKind kind = GuardErrorKind::other;
    if (err == EWOULDBLOCK) kind = GuardErrorKind::would_block;
    if (err == EADDRINUSE) kind = GuardErrorKind::address_in_use;
    return GuardError{kind, err, tessalo::os_error_text(err)};
}

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// Binds and listens on 127.0.0.1:<port>; answers the socket or the error number.
std::expected<int, int> bind_listener(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(errno);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    auto addr = loopback(port);
    // EADDRINUSE may come from bind or, with SO_REUSEADDR on both sides, from listen.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) {
        int err = errno;
        ::close(fd);
        return std::unexpected(err);
    }
    return fd;
}

std::optional<std::string> read_var(std::string_view name) {
    auto v = platform::env::get(name);
    if (!v || !utf8::is_valid(*v)) return std::nullopt;
    return v;
}

}  // namespace

std::optional<std::uint16_t> parse_port_number(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

std::uint16_t manager_guard_port() {
    auto chosen = read_var("TESSALO_GUARD_PORT");
    if (!chosen) chosen = read_var("TESSALO_MANAGER_GUARD_PORT");
    if (chosen) {
        if (auto port = parse_port_number(*chosen)) return *port;
    }
    if (auto offset_text = read_var("TESSALO_GUARD_PORT_OFFSET")) {
        if (auto offset = parse_port_number(*offset_text))
            return static_cast<std::uint16_t>((DEFAULT_GUARD_PORT + *offset) & 0xFFFF);
    }
    return DEFAULT_GUARD_PORT;
}

bool can_connect_loopback_port(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    auto addr = loopback(port);
    bool connected = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        connected = true;
    } else if (errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 200) == 1) {
            int err = 0;
            socklen_t len = sizeof err;
            connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
        }
    }
    ::close(fd);
    return connected;
}

LoopbackPortGuard::~LoopbackPortGuard() {
    if (m_lock_fd >= 0) ::close(m_lock_fd);
    if (m_listener_fd >= 0) ::close(m_listener_fd);
}

LoopbackPortGuard::LoopbackPortGuard(LoopbackPortGuard&& o) noexcept
    : m_lock_path(std::move(o.m_lock_path)),
      m_lock_fd(std::exchange(o.m_lock_fd, -1)),
      m_listener_fd(std::exchange(o.m_listener_fd, -1)),
      m_is_fallback(o.m_is_fallback) {}

LoopbackPortGuard& LoopbackPortGuard::operator=(LoopbackPortGuard&& o) noexcept {
    if (this != &o) {
        this->~LoopbackPortGuard();
        m_lock_path = std::move(o.m_lock_path);
        m_lock_fd = std::exchange(o.m_lock_fd, -1);
        m_listener_fd = std::exchange(o.m_listener_fd, -1);
        m_is_fallback = o.m_is_fallback;
    }
    return *this;
}

std::uint16_t LoopbackPortGuard::listener_port() const {
    if (m_listener_fd < 0) return 0;
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(m_listener_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
    return ntohs(addr.sin_port);
}

std::expected<LoopbackPortGuard, GuardError> acquire_loopback_port_guard_in(const std::filesystem::path& locks_dir,
                                                                            std::uint16_t port) {
    LoopbackPortGuard guard;
    if (port == 0) {
        auto fd = bind_listener(0);
        if (!fd) return std::unexpected(os_guard_error(fd.error()));
        guard.m_listener_fd = *fd;
        return guard;
    }

    if (auto r = tessalo::create_dir_all(locks_dir); !r) {
        int err = errno != 0 ? errno : EIO;
        return std::unexpected(GuardError{GuardErrorKind::other, err, r.error().message()});
    }
    auto lock_path = locks_dir / tessalo::cat("loopback-port-", static_cast<unsigned>(port), ".lock");
    int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (lock_fd < 0) return std::unexpected(os_guard_error(errno));
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        ::close(lock_fd);
        return std::unexpected(os_guard_error(err));
    }
    guard.m_lock_path = lock_path;
    guard.m_lock_fd = lock_fd;

    auto listener = bind_listener(port);
    if (listener) {
        guard.m_listener_fd = *listener;
        return guard;
    }
    if (listener.error() == EADDRINUSE && !can_connect_loopback_port(port)) {
        // Something holds the port but does not answer: run on, holding the lock alone.
        guard.m_is_fallback = true;
        return guard;
    }
    return std::unexpected(os_guard_error(listener.error()));  // the guard's destructor releases the lock
}

std::expected<LoopbackPortGuard, GuardError> acquire_resilient_loopback_port_guard(std::uint16_t port) {
    return acquire_loopback_port_guard_in(paths::default_locks_dir(), port);
}

}  // namespace ports
