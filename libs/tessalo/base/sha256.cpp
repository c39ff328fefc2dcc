#include "tessalo/base/sha256.hpp"

// The direct SHA-256 functions run the same assembly as the EVP interface, but EVP's first use
// loads OpenSSL's configuration and sets up its providers and random generator: about 2 MB of
// the window's private memory, for a digest the start-up computes while settling the live
// configuration.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

namespace tessalo {

std::string hex_digest(const std::array<std::uint8_t, 32>& digest) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (std::uint8_t b : digest) {
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 0x0F]);
    }
    return out;
}

std::string sha256_hex(std::string_view bytes) { return Sha256().update(bytes).finish_hex(); }

void Sha256::Free::operator()(SHA256state_st* ctx) const { delete ctx; }

Sha256::Sha256() : m_ctx(new SHA256state_st) {
    // Only sets the initial hash words; it cannot fail.
    SHA256_Init(m_ctx.get());
}

Sha256& Sha256::update(std::string_view bytes) {
    if (!bytes.empty()) SHA256_Update(m_ctx.get(), bytes.data(), bytes.size());
    return *this;
}

std::array<std::uint8_t, 32> Sha256::finish_bytes() {
    std::array<std::uint8_t, 32> digest{};
    SHA256_Final(digest.data(), m_ctx.get());
    return digest;
}

}  // namespace tessalo
