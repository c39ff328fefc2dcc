#include "tessalo/base/random.hpp"

#include <sys/random.h>

#include <cerrno>

namespace tessalo {

bool fill_random(void* data, std::size_t size) noexcept {
    auto* out = static_cast<unsigned char*>(data);
    while (size > 0) {
        // Blocks only before the kernel's pool is first seeded, early in a boot.
        const ssize_t got = ::getrandom(out, size, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        out += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace tessalo
