#include "core/sha256.hpp"

#include <openssl/evp.h>

#include <cstdlib>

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

void Sha256::Free::operator()(evp_md_ctx_st* ctx) const { EVP_MD_CTX_free(ctx); }

Sha256::Sha256() : m_ctx(EVP_MD_CTX_new()) {
    // SHA-256 is built into every OpenSSL 3 provider; without it (or without memory for a
    // context) no file name, cache key or check in the program could be computed.
    if (!m_ctx || EVP_DigestInit_ex(m_ctx.get(), EVP_sha256(), nullptr) != 1) std::abort();
}

Sha256& Sha256::update(std::string_view bytes) {
    if (!bytes.empty()) EVP_DigestUpdate(m_ctx.get(), bytes.data(), bytes.size());
    return *this;
}

std::array<std::uint8_t, 32> Sha256::finish_bytes() {
    std::array<std::uint8_t, 32> digest{};
    unsigned int len = 0;
    EVP_DigestFinal_ex(m_ctx.get(), digest.data(), &len);
    return digest;
}

}  // namespace tessalo
