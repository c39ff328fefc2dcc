// SHA-256 (the FIPS 180 / NIST example vectors) and UUIDs.
#include "tessalo/base/sha256.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tessalo/base/uuid.hpp"

namespace {

TEST(Sha256, KnownVectors) {
    struct Case {
        std::string bytes, hex;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tessalo::sha256_hex(c.bytes), c.hex) << c.bytes;
        tessalo::Sha256 digest;
        for (char ch : c.bytes) digest.update(std::string_view(&ch, 1));
        EXPECT_EQ(digest.finish_hex(), c.hex) << "byte by byte: " << c.bytes;
    }
}

TEST(Sha256, AMillionAsStreamedInOddPieces) {
    const std::string expected = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";
    const std::string block(7919, 'a');
    tessalo::Sha256 digest;
    std::size_t left = 1'000'000;
    for (std::size_t piece = 1; left > 0; piece = piece * 3 % 7919 + 1) {
        const std::size_t n = std::min(piece, left);
        digest.update(std::string_view(block).substr(0, n));
        left -= n;
    }
    const auto bytes = digest.finish_bytes();
    EXPECT_EQ(tessalo::hex_digest(bytes), expected);
    EXPECT_EQ(bytes[0], 0xcd);
    EXPECT_EQ(tessalo::sha256_hex(std::string(1'000'000, 'a')), expected);
}

TEST(Uuid, NewIdsAreVersion4AndParse) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        auto id = tessalo::new_uuid_v4();
        ASSERT_EQ(id.size(), 36u) << id;
        EXPECT_EQ(id[14], '4') << id;
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
        EXPECT_TRUE(tessalo::parses_as_uuid(id)) << id;
        EXPECT_EQ(id.find_first_of("ABCDEF"), std::string::npos) << "lower-case: " << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 64u);
}

TEST(Uuid, UsualFormsParse) {
    struct Case {
        std::string text;
        bool ok;
    };
    const Case cases[] = {
        {"0f8fad5b-d9cb-469f-a165-70867728950e", true},
        {"0F8FAD5B-D9CB-469F-A165-70867728950E", true},
        {"0f8fad5bd9cb469fa16570867728950e", true},
        {"{0f8fad5b-d9cb-469f-a165-70867728950e}", true},
        {"urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e", true},
        {"0f8fad5b-d9cb-469f-a165-70867728950", false},
        {"0f8fad5b-d9cb-469f-a165_70867728950e", false},
        {"0f8fad5g-d9cb-469f-a165-70867728950e", false},
        {"{0f8fad5b-d9cb-469f-a165-70867728950e", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(tessalo::parses_as_uuid(c.text), c.ok) << c.text;
}

}  // namespace
