#include "tessalo/core/ports/ports.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "tessalo/platform/env.hpp"
#include "support/temp_home.hpp"

namespace {

using tessalo::ErrorKind;

TEST(GuardPort, NumberSyntax) {
    struct Case {
        const char* text;
        std::optional<std::uint16_t> port;
    };
    const Case cases[] = {
        {"58000", 58000}, {"+58000", 58000}, {"0", 0}, {"00080", 80}, {"65535", 65535},
        {" 58000", {}},   {"58000 ", {}},    {"-1", {}}, {"65536", {}}, {"", {}},
        {"+", {}},        {"++1", {}},       {"1e3", {}}, {"99999999999999999999", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(ports::parse_port_number(c.text), c.port) << '"' << c.text << '"';
}

TEST(GuardPort, VariablesInOrder) {
    struct Case {
        std::optional<std::string> port, manager_port, offset;
        std::uint16_t expected;
        const char* why;
    };
    const Case cases[] = {
        {{}, {}, {}, 57319, "no variables"},
        {"abc", "58000", {}, 57319, "a set first variable hides the second, valid or not"},
        {{}, "58000", {}, 58000, "the second variable when the first is unset"},
        {"\xFF", "58000", {}, 58000, "a first variable that is not UTF-8 counts as unset"},
        {"+58000", {}, "10", 58000, "the offset never applies to a given port"},
        {"0", {}, {}, 0, "port 0 is a valid choice"},
        {{}, {}, "10", 57329, "offset added"},
        {{}, {}, "8217", 0, "offset wraps to 0"},
        {{}, {}, "65535", 57318, "offset wraps modulo 65536"},
        {{}, {}, "65536", 57319, "an invalid offset is ignored"},
    };
    for (const auto& c : cases) {
        auto put = [](const char* name, const std::optional<std::string>& v) {
            if (v) platform::env::set(name, *v);
            else platform::env::remove(name);
        };
        put("TESSALO_GUARD_PORT", c.port);
        put("TESSALO_MANAGER_GUARD_PORT", c.manager_port);
        put("TESSALO_GUARD_PORT_OFFSET", c.offset);
        EXPECT_EQ(ports::manager_guard_port(), c.expected) << c.why;
    }
    for (const char* v : {"TESSALO_GUARD_PORT", "TESSALO_MANAGER_GUARD_PORT", "TESSALO_GUARD_PORT_OFFSET"})
        platform::env::remove(v);
}

// A socket on 127.0.0.1 at a port the system picked; listening or only bound.
struct HeldPort {
    int fd = -1;
    std::uint16_t port = 0;
    explicit HeldPort(bool listening) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        if (listening) {
            EXPECT_EQ(::listen(fd, 4), 0);
        }
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
    }
    ~HeldPort() { ::close(fd); }
};

std::uint16_t free_port() {
    HeldPort p(false);
    return p.port;
}

bool can_lock(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return ok;
}

TEST(Guard, NormalGuardHoldsLockAndPortUntilDropped) {
    testsupport::TempHome home;
    const auto port = free_port();
    const auto lock = home.state_dir() / "locks" / ("loopback-port-" + std::to_string(port) + ".lock");
    {
        auto guard = ports::acquire_resilient_loopback_port_guard(port);
        ASSERT_TRUE(guard) << guard.error().message();
        EXPECT_EQ(guard->lock_path(), lock);
        EXPECT_TRUE(guard->has_lock_file());
        EXPECT_TRUE(guard->has_listener());
        EXPECT_FALSE(guard->is_fallback());
        EXPECT_EQ(guard->listener_port(), port);
        EXPECT_TRUE(ports::can_connect_loopback_port(port)) << "the port answers at the TCP level";
        EXPECT_FALSE(can_lock(lock));

        auto second = ports::acquire_resilient_loopback_port_guard(port);
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().kind(), ErrorKind::would_block) << "a second manager loses on the lock";
    }
    EXPECT_TRUE(std::filesystem::exists(lock)) << "the lock file stays behind";
    EXPECT_TRUE(can_lock(lock)) << "dropping the guard releases the lock";
    EXPECT_TRUE(ports::acquire_resilient_loopback_port_guard(port)) << "a later manager reuses the file";
}

TEST(Guard, HeldFlockGivesWouldBlock) {
    testsupport::TempHome home;
    const auto port = free_port();
    const auto locks = home.state_dir() / "locks";
    std::filesystem::create_directories(locks);
    const auto lock = locks / ("loopback-port-" + std::to_string(port) + ".lock");
    int held = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    auto guard = ports::acquire_resilient_loopback_port_guard(port);
    ASSERT_FALSE(guard);
    EXPECT_EQ(guard.error().kind(), ErrorKind::would_block);
    EXPECT_EQ(guard.error().os_code(), EWOULDBLOCK);
    EXPECT_FALSE(ports::can_connect_loopback_port(port)) << "nothing stays bound after a lost lock";
    ::close(held);
}

TEST(Guard, AnsweringPortGivesAddressInUseAndReleasesTheLock) {
    testsupport::TempHome home;
    HeldPort other(true);
    auto guard = ports::acquire_resilient_loopback_port_guard(other.port);
    ASSERT_FALSE(guard);
    EXPECT_EQ(guard.error().kind(), ErrorKind::address_in_use);
    EXPECT_TRUE(can_lock(home.state_dir() / "locks" / ("loopback-port-" + std::to_string(other.port) + ".lock")))
        << "the lock is released before returning";
}

TEST(Guard, BoundButSilentPortGivesFallback) {
    testsupport::TempHome home;
    HeldPort other(false);
    EXPECT_FALSE(ports::can_connect_loopback_port(other.port));
    auto guard = ports::acquire_resilient_loopback_port_guard(other.port);
    ASSERT_TRUE(guard) << guard.error().message();
    EXPECT_TRUE(guard->is_fallback());
    EXPECT_TRUE(guard->has_lock_file());
    EXPECT_FALSE(guard->has_listener());
}

TEST(Guard, PortZeroBindsAnyPortWithoutALockFile) {
    testsupport::TempHome home;
    auto a = ports::acquire_resilient_loopback_port_guard(0);
    auto b = ports::acquire_resilient_loopback_port_guard(0);
    ASSERT_TRUE(a && b) << "two managers with port 0 run side by side";
    EXPECT_EQ(a->lock_path(), std::nullopt);
    EXPECT_FALSE(a->has_lock_file());
    EXPECT_NE(a->listener_port(), 0);
    EXPECT_NE(a->listener_port(), b->listener_port());
    EXPECT_FALSE(std::filesystem::exists(home.state_dir() / "locks"));
}

TEST(Guard, LocksFolderThatCannotBeCreatedIsAnOtherError) {
    testsupport::TempHome home;
    testsupport::write_file(home.state_dir() / "locks", "a file where the folder should be");
    auto guard = ports::acquire_resilient_loopback_port_guard(free_port());
    ASSERT_FALSE(guard);
    EXPECT_FALSE(guard.error().kind()) << "neither another instance's lock nor its port: the start goes on";
}

}  // namespace

namespace show {

// Sends `bytes` to 127.0.0.1:<port> and closes.
void send_raw(std::uint16_t port, const std::string& bytes) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    if (!bytes.empty()) {
        ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    ::close(fd);
}

bool wait_for(const std::atomic<int>& count, int want) {
    for (int i = 0; i < 300 && count.load() < want; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return count.load() >= want;
}

}  // namespace show

TEST(ShowRequests, OnlyASecondStartWithTheTokenIsAnswered) {
    testsupport::TempHome home;
    const auto port = free_port();
    auto guard = ports::acquire_resilient_loopback_port_guard(port);
    ASSERT_TRUE(guard) << guard.error().message();
    const auto token_path = ports::show_token_path(ports::default_lock_path(port));
    EXPECT_EQ(token_path.string(), guard->lock_path()->string() + ".show-token");
    std::atomic<int> shown{0};
    auto requests = ports::ShowRequests::start(guard->listener_fd(), token_path, [&] { ++shown; });
    ASSERT_TRUE(requests) << requests.error().message();
    EXPECT_EQ(std::filesystem::status(token_path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // Anything but the request with the running instance's token is ignored.
    std::string token;
    {
        std::ifstream in(token_path);
        std::getline(in, token);
    }
    const std::string ignored[] = {"", "garbage\n", "tessalo-show \n", "tessalo-show wrong-token\n",
                                   "tessalo-show " + token,  // no line end
                                   "tessalo-show " + token + "x\n", std::string(4096, 'a') + "\n"};
    for (const auto& bytes : ignored) show::send_raw(port, bytes);
    EXPECT_TRUE(ports::can_connect_loopback_port(port)) << "a connection that only checks the port still answers";

    ASSERT_TRUE(ports::request_show(port, token_path));
    EXPECT_TRUE(show::wait_for(shown, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(shown.load(), 1) << "none of the other messages asked for the window";

    ASSERT_TRUE(ports::request_show(port, token_path)) << "the listener keeps serving";
    EXPECT_TRUE(show::wait_for(shown, 2));

    requests->reset();
    auto second = ports::acquire_resilient_loopback_port_guard(port);
    EXPECT_FALSE(second) << "stopping the requests leaves the guard held";
}

TEST(ShowRequests, ASilentPeerDoesNotBlockTheNextRequest) {
    testsupport::TempHome home;
    const auto port = free_port();
    auto guard = ports::acquire_resilient_loopback_port_guard(port);
    ASSERT_TRUE(guard) << guard.error().message();
    const auto token_path = ports::show_token_path(*guard->lock_path());
    std::atomic<int> shown{0};
    auto requests = ports::ShowRequests::start(guard->listener_fd(), token_path, [&] { ++shown; });
    ASSERT_TRUE(requests) << requests.error().message();
    int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_TRUE(ports::request_show(port, token_path));
    EXPECT_TRUE(show::wait_for(shown, 1)) << "the silent peer is dropped after its time";
    ::close(silent);
}

TEST(ShowRequests, WithoutATokenFileNothingIsSent) {
    testsupport::TempHome home;
    EXPECT_FALSE(ports::request_show(free_port(), home.state_dir() / "locks" / "missing.show-token"));
}
