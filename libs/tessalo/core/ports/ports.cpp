#include "tessalo/core/ports/ports.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "tessalo/base/atomic_write.hpp"
#include "tessalo/base/cat.hpp"
#include "tessalo/base/checked_read.hpp"
#include "tessalo/base/fd.hpp"
#include "tessalo/base/file_lock.hpp"
#include "tessalo/base/uuid.hpp"
#include "tessalo/base/os_error.hpp"
#include "tessalo/core/paths/paths.hpp"
#include "tessalo/platform/env.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace ports {
namespace {

std::unexpected<tessalo::Error> os_guard_error(int err) {
    tessalo::Error error = tessalo::os_error(err);
    if (err == EWOULDBLOCK) return tessalo::fail(std::move(error).with_kind(tessalo::ErrorKind::would_block));
    if (err == EADDRINUSE) return tessalo::fail(std::move(error).with_kind(tessalo::ErrorKind::address_in_use));
    return tessalo::fail(std::move(error));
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
    tessalo::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return std::unexpected(errno);
    int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    auto addr = loopback(port);
    // EADDRINUSE may come from bind or, with SO_REUSEADDR on both sides, from listen.
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd.get(), 128) != 0)
        return std::unexpected(errno);
    return fd.release();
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
    tessalo::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) return false;
    auto addr = loopback(port);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return true;
    if (errno != EINPROGRESS) return false;
    pollfd p{fd.get(), POLLOUT, 0};
    if (::poll(&p, 1, 200) != 1) return false;
    int err = 0;
    socklen_t len = sizeof err;
    return ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
}

std::uint16_t LoopbackPortGuard::listener_port() const {
    if (m_listener_fd.get() < 0) return 0;
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(m_listener_fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
    return ntohs(addr.sin_port);
}

std::filesystem::path lock_path_in(const std::filesystem::path& locks_dir, std::uint16_t port) {
    return locks_dir / tessalo::cat("loopback-port-", static_cast<unsigned>(port), ".lock");
}

std::filesystem::path default_lock_path(std::uint16_t port) { return lock_path_in(paths::default_locks_dir(), port); }

tessalo::Result<LoopbackPortGuard> acquire_loopback_port_guard_in(const std::filesystem::path& locks_dir,
                                                                  std::uint16_t port) {
    LoopbackPortGuard guard;
    if (port == 0) {
        auto fd = bind_listener(0);
        if (!fd) return os_guard_error(fd.error());
        guard.m_listener_fd.reset(*fd);
        return guard;
    }

    // A folder of the state folder (which this may create first): 0700 and its files 0600.
    if (auto r = tessalo::create_private_dir(locks_dir); !r) {
        int err = errno != 0 ? errno : EIO;
        return tessalo::fail(tessalo::Error(r.error().message()).with_os_code(err));
    }
    auto lock_path = lock_path_in(locks_dir, port);
    tessalo::UniqueFd lock_fd = tessalo::open_lock_file(lock_path);
    if (lock_fd.get() < 0) return os_guard_error(errno);
    auto lock = tessalo::FileLock::try_take(std::move(lock_fd));
    if (!lock) return os_guard_error(lock.error());
    guard.m_lock_path = lock_path;
    guard.m_lock.emplace(std::move(*lock));

    auto listener = bind_listener(port);
    if (listener) {
        guard.m_listener_fd.reset(*listener);
        return guard;
    }
    if (listener.error() == EADDRINUSE && !can_connect_loopback_port(port)) {
        // Something holds the port but does not answer: run on, holding the lock alone.
        guard.m_is_fallback = true;
        return guard;
    }
    return os_guard_error(listener.error());  // the guard's destructor releases the lock
}

tessalo::Result<LoopbackPortGuard> acquire_resilient_loopback_port_guard(std::uint16_t port) {
    return acquire_loopback_port_guard_in(paths::default_locks_dir(), port);
}

namespace {

constexpr std::string_view k_show_prefix = "tessalo-show ";

bool same_text(std::string_view a, std::string_view b) {
    // Every byte is compared, so the time taken says nothing about a near miss.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
    return diff == 0;
}

void set_timeouts(int fd, int millis) {
    timeval tv{millis / 1000, (millis % 1000) * 1000};
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Reads the first line (without its end) of at most `limit` bytes; empty when there is none.
std::string read_first_line(int fd, std::size_t limit) {
    std::string line;
    char buf[128];
    while (line.size() < limit) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        line.append(buf, static_cast<std::size_t>(n));
        if (line.find('\n') != std::string::npos) break;
    }
    const auto end = line.find('\n');
    if (end == std::string::npos) return {};
    line.resize(end);
    return line;
}

}  // namespace

std::filesystem::path show_token_path(const std::filesystem::path& lock_path) {
    auto path = lock_path;
    path += ".show-token";
    return path;
}

struct ShowRequests::State {
    int listener_fd = -1;
    std::string expected;
    std::function<void()> on_show;
    tessalo::UniqueFd stop_read{-1};   // the accept loop's end of the stop pipe
    tessalo::UniqueFd stop_write{-1};
    std::thread thread;
};

ShowRequests::ShowRequests(std::shared_ptr<State> state) : m_state(std::move(state)) {}

ShowRequests::~ShowRequests() {
    if (m_state->stop_write.get() >= 0) (void)tessalo::write_all(m_state->stop_write.get(), "x");
    if (m_state->thread.joinable()) m_state->thread.join();
}

tessalo::Result<std::unique_ptr<ShowRequests>> ShowRequests::start(int listener_fd,
                                                                   const std::filesystem::path& token_path,
                                                                   std::function<void()> on_show) {
    if (listener_fd < 0) return tessalo::fail("no listener to take show requests on");
    auto state = std::make_shared<State>();
    state->listener_fd = listener_fd;
    const std::string token = tessalo::new_uuid_v4();
    state->expected = tessalo::cat(k_show_prefix, token);
    state->on_show = std::move(on_show);
    if (auto r = tessalo::atomic_write_private(token_path, token); !r) return tessalo::fail(r.error().message());
    tessalo::PipeEnds stop_pipe;
    if (int err = tessalo::open_pipe(stop_pipe)) return tessalo::fail(tessalo::os_error(err));
    state->stop_read = std::move(stop_pipe.read);
    state->stop_write = std::move(stop_pipe.write);
    std::unique_ptr<ShowRequests> requests(new ShowRequests(state));
    State* st = state.get();
    state->thread = std::thread([st] {
        for (;;) {
            pollfd fds[2] = {{st->listener_fd, POLLIN, 0}, {st->stop_read.get(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents) return;
            if (!(fds[0].revents & POLLIN)) continue;
            const int conn = ::accept4(st->listener_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn < 0) continue;
            tessalo::UniqueFd owned(conn);
            set_timeouts(conn, 1000);
            const std::string line = read_first_line(conn, k_show_prefix.size() + 64);
            if (!line.empty() && same_text(line, st->expected) && st->on_show) st->on_show();
        }
    });
    return requests;
}

tessalo::Result<void> request_show(std::uint16_t port, const std::filesystem::path& token_path) {
    // The token file is the running instance's own, written whole and far below the limit.
    auto read = tessalo::read_checked(token_path, {.max_bytes = 64, .refuse_links = true});
    if (!read) return tessalo::fail(std::move(read.error()));
    const std::string token = std::move(*read);
    tessalo::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return tessalo::fail(tessalo::os_error(errno));
    set_timeouts(fd.get(), 1000);
    auto addr = loopback(port);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return tessalo::fail(tessalo::os_error(errno));
    const std::string line = tessalo::cat(k_show_prefix, token, "\n");
    // MSG_NOSIGNAL: a peer that closed early is an error here, not a SIGPIPE.
    if (::send(fd.get(), line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
        return tessalo::fail(tessalo::os_error(errno));
    return {};
}

}  // namespace ports
