#pragma once
// SHA-256 (OpenSSL's own SHA-256 functions), in one call or fed piece by piece.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct SHA256state_st;

namespace tessalo {

/// The digest of `bytes` as 64 lower-case hexadecimal digits.
[[nodiscard]] std::string sha256_hex(std::string_view bytes);

/// 64 lower-case hexadecimal digits for a 32-byte digest.
[[nodiscard]] std::string hex_digest(const std::array<std::uint8_t, 32>& digest);

/// A digest fed in pieces (files read in chunks, streams). One `finish_*` ends it.
class Sha256 {
public:
    Sha256();
    Sha256(Sha256&&) noexcept = default;
    Sha256& operator=(Sha256&&) noexcept = default;

    Sha256& update(std::string_view bytes);
    [[nodiscard]] std::array<std::uint8_t, 32> finish_bytes();
    [[nodiscard]] std::string finish_hex() { return hex_digest(finish_bytes()); }

private:
    struct Free {
        void operator()(SHA256state_st* ctx) const;
    };
    std::unique_ptr<SHA256state_st, Free> m_ctx;
};

}  // namespace tessalo
