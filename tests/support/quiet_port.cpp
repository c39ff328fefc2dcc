#include "support/quiet_port.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

namespace testsupport {
namespace {

/// Binds 127.0.0.1:`port` (0: any) without SO_REUSEADDR and answers the port bound, or 0.
std::uint16_t bind_once(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::uint16_t bound = 0;
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        bound = ntohs(addr.sin_port);
    ::close(fd);
    return bound;
}

}  // namespace

std::uint16_t quiet_loopback_port() {
    int low = 32768;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low;
    constexpr int first = 10000;
    const int span = low - first;
    // A system whose range starts low leaves no quiet ports: any free one then.
    if (span < 1000) return bind_once(0);
    // Parallel tests start at different places; a prime step visits every port of the span.
    const int start = static_cast<int>(::getpid() % span);
    for (int i = 0; i < span; ++i)
        if (auto port = bind_once(static_cast<std::uint16_t>(first + (start + static_cast<long>(i) * 7919) % span)))
            return port;
    return bind_once(0);
}

}  // namespace testsupport
