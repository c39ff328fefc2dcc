#pragma once
// Base64 (RFC 4648): the standard alphabet with "=" padding, and the URL-safe alphabet
// written without padding (tokens, URLs). Decoding is strict: no whitespace, no stray
// characters, canonical padding and zero trailing bits. Built on libsodium.

#include <string>
#include <string_view>

#include "tessalo/base/result.hpp"

namespace tessalo::base64 {

/// Standard alphabet, padded ("Zm8=").
[[nodiscard]] std::string encode(std::string_view bytes);
/// URL-safe alphabet ("-" and "_"), no padding ("Zm8").
[[nodiscard]] std::string encode_url(std::string_view bytes);

/// Standard alphabet; the padding must be there and canonical.
[[nodiscard]] Result<std::string> decode(std::string_view text);
/// URL-safe alphabet, without padding or with canonical padding.
[[nodiscard]] Result<std::string> decode_url(std::string_view text);

/// Encodes a stream piece by piece: each `update` appends the text of the whole 3-byte
/// groups seen so far and keeps the last one or two bytes for the next call; `finish`
/// appends the rest. The concatenation equals the one-shot encoding.
class Encoder {
public:
    /// `url`: the alphabet and padding of `encode_url`, else those of `encode`.
    explicit Encoder(bool url = false) : m_url(url) {}

    void update(std::string_view bytes, std::string& out);
    void finish(std::string& out);

private:
    bool m_url;
    std::string m_pending;  // at most two bytes
};

}  // namespace tessalo::base64
