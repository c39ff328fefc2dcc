#pragma once
// Hints to the kernel about this process's own memory.

#include <cstddef>

namespace platform {

/// Asks for huge pages behind the whole 2 MiB blocks of [data, data + size): a buffer of
/// many megabytes is then backed in a few page faults, not one for every 4 KiB. Only a
/// hint: where the kernel offers no transparent huge pages nothing changes.
void prefer_huge_pages(void* data, std::size_t size) noexcept;

}  // namespace platform
