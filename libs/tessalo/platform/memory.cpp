#include "tessalo/platform/memory.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace platform {

void prefer_huge_pages(void* data, std::size_t size) noexcept {
    constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + huge - 1) & ~(huge - 1);
    const std::uintptr_t last = (begin + size) & ~(huge - 1);
    if (last <= first) return;
#ifdef MADV_HUGEPAGE
    (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

}  // namespace platform
