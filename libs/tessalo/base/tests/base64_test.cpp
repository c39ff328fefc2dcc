// Base64: the RFC 4648 section 10 vectors, the URL-safe alphabet, strict decoding and the
// streaming encoder.
#include "tessalo/base/base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace b64 = tessalo::base64;

TEST(Base64, KnownVectors) {
    struct Case {
        std::string bytes, standard, url;
    };
    const Case cases[] = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg"},
        {"fooba", "Zm9vYmE=", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
        // The two alphabets differ in values 62 and 63.
        {"\xfb\xff", "+/8=", "-_8"},
        {std::string("\0\x10\x83\x10\x51\x87", 6), "ABCDEFGH", "ABCDEFGH"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(b64::encode(c.bytes), c.standard);
        EXPECT_EQ(b64::encode_url(c.bytes), c.url);
        EXPECT_EQ(b64::decode(c.standard).value_or("<error>"), c.bytes) << c.standard;
        EXPECT_EQ(b64::decode_url(c.url).value_or("<error>"), c.bytes) << c.url;
        std::string padded_url = c.standard;
        for (auto& ch : padded_url) ch = ch == '+' ? '-' : ch == '/' ? '_' : ch;
        EXPECT_EQ(b64::decode_url(padded_url).value_or("<error>"), c.bytes) << "canonical padding is accepted";
    }
}

TEST(Base64, DecodingIsStrict) {
    struct Case {
        std::string text;
        bool standard_ok, url_ok;
    };
    const Case cases[] = {
        {"Zg", false, true},          // the standard alphabet needs its padding
        {"Zg=", false, false},        // short padding
        {"Zg===", false, false},      // too much padding
        {"Zm9v=", false, false},      // padding where none belongs
        {"Zh==", false, false},       // non-zero trailing bits
        {"Zm9", false, false},        // trailing bits again, unpadded
        {"Z", false, false},          // a lone character is no byte
        {"Z===", false, false},
        {"Zm9v\n", false, false},     // no whitespace
        {" Zm9v", false, false},
        {"Zm9vYg==Zg==", false, false},  // nothing after the padding
        {"-_8=", false, true},        // URL-safe characters
        {"+/8=", true, false},        // standard characters
        {"Zm9v*", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(b64::decode(c.text).has_value(), c.standard_ok) << c.text;
        EXPECT_EQ(b64::decode_url(c.text).has_value(), c.url_ok) << c.text;
    }
}

TEST(Base64, EncoderStreamsInAnyPieces) {
    std::string bytes;
    for (int i = 0; i < 100'000; ++i) bytes.push_back(static_cast<char>((i * 7919) & 0xFF));
    for (bool url : {false, true}) {
        for (std::size_t piece : {1u, 2u, 3u, 5u, 4096u, 65537u}) {
            b64::Encoder encoder(url);
            std::string out;
            for (std::size_t at = 0; at < bytes.size(); at += piece)
                encoder.update(std::string_view(bytes).substr(at, piece), out);
            encoder.finish(out);
            EXPECT_EQ(out, url ? b64::encode_url(bytes) : b64::encode(bytes)) << "pieces of " << piece;
        }
    }
}

}  // namespace
