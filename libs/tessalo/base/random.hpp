#pragma once
// Random bytes straight from the kernel (getrandom), for temporary names and ids. OpenSSL's
// generator would do as well, but its first use sets up OpenSSL's providers and configuration,
// which the window does not otherwise need at start.

#include <cstddef>

namespace tessalo {

/// Fills [data, data + size) with random bytes; false when the kernel gives none (no
/// getrandom, or an error other than an interruption).
[[nodiscard]] bool fill_random(void* data, std::size_t size) noexcept;

}  // namespace tessalo
