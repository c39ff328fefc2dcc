// The PNG check: bounds before allocation, complete decoding, the image-end chunk.

#include <gtest/gtest.h>

#include <png.h>
#include <zlib.h>

#include "tessalo/core/image_skill/png_check.hpp"
#include "support/image_skill_fixture.hpp"

using image_skill::runtime::png_dimensions;
using testsupport::make_png;
using testsupport::PngSpec;

namespace {

std::uint32_t read_be32(const std::string& s, std::size_t at) {
    return (std::uint32_t(std::uint8_t(s[at])) << 24) | (std::uint32_t(std::uint8_t(s[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(s[at + 2])) << 8) | std::uint32_t(std::uint8_t(s[at + 3]));
}

// Offset of the first chunk of `type`.
std::size_t chunk_at(const std::string& png, const char* type) {
    std::size_t at = 8;
    while (at + 8 <= png.size()) {
        if (png.compare(at + 4, 4, type) == 0) return at;
        at += 12 + read_be32(png, at);
    }
    return std::string::npos;
}

// A PNG whose header claims `width` x `height` but which holds a tiny image: the bounds
// are checked before any image data is read.
std::string with_header_size(std::uint32_t width, std::uint32_t height, int color_type, int bit_depth) {
    std::string png = make_png(PngSpec{1, 1, color_type, bit_depth});
    const std::size_t ihdr = chunk_at(png, "IHDR");
    auto put = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) png[at + i] = char((v >> (24 - 8 * i)) & 0xFF);
    };
    put(ihdr + 8, width);
    put(ihdr + 12, height);
    const std::uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + ihdr + 4), 17);
    put(ihdr + 8 + 13, crc);
    return png;
}

}  // namespace

TEST(PngCheck, ReadsTheSizeOfCompleteImages) {
    struct Case {
        PngSpec spec;
        const char* why;
    } cases[] = {
        {{1024, 1024, PNG_COLOR_TYPE_RGB_ALPHA, 8, false}, "an ordinary image"},
        {{3, 5, PNG_COLOR_TYPE_GRAY, 1, false}, "one-bit grey rows round up to whole bytes"},
        {{17, 9, PNG_COLOR_TYPE_RGB, 16, true}, "interlaced images decode every pass"},
        {{4, 4, PNG_COLOR_TYPE_PALETTE, 8, false}, "palette images"},
    };
    for (const auto& c : cases) {
        auto size = png_dimensions(make_png(c.spec));
        ASSERT_TRUE(size) << c.why << ": " << size.error().full();
        EXPECT_EQ(size->width, c.spec.width) << c.why;
        EXPECT_EQ(size->height, c.spec.height) << c.why;
    }
}

TEST(PngCheck, LargestImageWithinTheBoundsPasses) {
    // 8192 x 8192 RGBA: exactly 64 Mi pixels and exactly 256 MiB decoded.
    auto size = png_dimensions(make_png(PngSpec{8192, 8192, PNG_COLOR_TYPE_RGB_ALPHA, 8, false}));
    ASSERT_TRUE(size) << size.error().full();
    EXPECT_EQ(size->width, 8192u);
}

TEST(PngCheck, RefusesWhatIsNotOneCompletePng) {
    const std::string good = make_png(64, 64);
    const std::size_t idat = chunk_at(good, "IDAT");
    const std::size_t iend = chunk_at(good, "IEND");
    ASSERT_NE(idat, std::string::npos);
    ASSERT_NE(iend, std::string::npos);
    std::string jpeg = "\xFF\xD8\xFF\xE0" + std::string(100, '\0');

    struct Case {
        std::string bytes;
        const char* expected;  ///< exact message, or null for the decoder's own error
        const char* why;
    } cases[] = {
        {good.substr(0, 7), "返回文件不是 PNG", "seven bytes"},
        {jpeg, "返回文件不是 PNG", "a JPEG"},
        {std::string(33554433, '\0').replace(0, 8, good.substr(0, 8)), "返回文件不是 PNG", "more than 32 MiB"},
        {with_header_size(8193, 8192, PNG_COLOR_TYPE_RGB_ALPHA, 8), "图片超过本机解码内存保护边界", "one column too many"},
        {with_header_size(6000, 6000, PNG_COLOR_TYPE_RGB_ALPHA, 16), "图片超过本机解码内存保护边界",
         "fewer pixels but more than 256 MiB decoded"},
        {good.substr(0, idat + 8 + read_be32(good, idat) / 2), nullptr, "the image data is cut short"},
        {good.substr(0, iend), nullptr, "the image-end chunk is missing"},
    };
    for (const auto& c : cases) {
        auto size = png_dimensions(c.bytes);
        ASSERT_FALSE(size) << c.why;
        if (c.expected) EXPECT_EQ(size.error().message(), c.expected) << c.why;
        else EXPECT_FALSE(size.error().message().empty()) << c.why;
    }
}

TEST(PngCheck, DamagedBytesNeverCrashTheCheck) {
    // Every byte of a small interlaced image damaged in turn, and every length cut: each
    // try ends in a size or an error, never in a crash or a hang.
    const std::string good = make_png(PngSpec{9, 7, PNG_COLOR_TYPE_RGB, 8, true});
    int refused = 0;
    for (std::size_t i = 0; i < good.size(); ++i) {
        for (unsigned char flip : {0x01, 0x80, 0xFF}) {
            std::string bad = good;
            bad[i] = static_cast<char>(bad[i] ^ flip);
            if (!png_dimensions(bad)) ++refused;
        }
        if (!png_dimensions(good.substr(0, i))) ++refused;
    }
    EXPECT_GT(refused, static_cast<int>(good.size())) << "damage is noticed (chunk checksums)";
}
