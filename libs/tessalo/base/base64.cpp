#include "tessalo/base/base64.hpp"

#include <sodium.h>

#include <algorithm>

namespace tessalo::base64 {
namespace {

void append_encoded(std::string& out, std::string_view bytes, int variant) {
    if (bytes.empty()) return;
    const std::size_t size = sodium_base64_ENCODED_LEN(bytes.size(), variant);  // with the final NUL
    const std::size_t at = out.size();
    out.resize(at + size);
    sodium_bin2base64(out.data() + at, size, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      variant);
    out.resize(at + size - 1);
    while (out.size() > at && out.back() == '\0') out.pop_back();
}

std::string encoded(std::string_view bytes, int variant) {
    std::string out;
    append_encoded(out, bytes, variant);
    return out;
}

Result<std::string> decoded(std::string_view text, int variant) {
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t size = 0;
    // No characters to ignore and no end pointer: anything left unread is an error.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                          nullptr, &size, nullptr, variant) != 0)
        return fail("invalid base64");
    out.resize(size);
    return out;
}

}  // namespace

std::string encode(std::string_view bytes) { return encoded(bytes, sodium_base64_VARIANT_ORIGINAL); }

std::string encode_url(std::string_view bytes) { return encoded(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING); }

Result<std::string> decode(std::string_view text) { return decoded(text, sodium_base64_VARIANT_ORIGINAL); }

Result<std::string> decode_url(std::string_view text) {
    if (auto bytes = decoded(text, sodium_base64_VARIANT_URLSAFE_NO_PADDING)) return bytes;
    return decoded(text, sodium_base64_VARIANT_URLSAFE);
}

void Encoder::update(std::string_view bytes, std::string& out) {
    const int variant = m_url ? sodium_base64_VARIANT_URLSAFE_NO_PADDING : sodium_base64_VARIANT_ORIGINAL;
    if (!m_pending.empty()) {
        const std::size_t take = std::min(bytes.size(), 3 - m_pending.size());
        m_pending.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        if (m_pending.size() < 3) return;
        append_encoded(out, m_pending, variant);
        m_pending.clear();
    }
    const std::size_t whole = bytes.size() / 3 * 3;
    append_encoded(out, bytes.substr(0, whole), variant);
    m_pending.assign(bytes.substr(whole));
}

void Encoder::finish(std::string& out) {
    append_encoded(out, m_pending, m_url ? sodium_base64_VARIANT_URLSAFE_NO_PADDING : sodium_base64_VARIANT_ORIGINAL);
    m_pending.clear();
}

}  // namespace tessalo::base64
