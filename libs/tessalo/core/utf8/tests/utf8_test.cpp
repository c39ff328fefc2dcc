#include "tessalo/core/utf8/utf8.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Utf8Trim, EveryWhiteSpaceCodePointIsTrimmed) {
    // All 25 White_Space code points, each on both sides of a word.
    const char32_t spaces[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000,
                               0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                               0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    for (char32_t cp : spaces) {
        std::string ws;
        utf8::append(ws, cp);
        std::string text = ws + ws + "模型 a" + ws;
        EXPECT_EQ(utf8::trim(text), "模型 a") << "code point " << static_cast<unsigned>(cp);
        EXPECT_TRUE(utf8::is_blank(ws + ws));
    }
}

TEST(Utf8Trim, NonWhiteSpaceAndInvalidBytesStay) {
    struct Case {
        std::string in, out, why;
    };
    const Case cases[] = {
        {"\xE2\x80\x8B" "a", "\xE2\x80\x8B" "a", "U+200B ZERO WIDTH SPACE is not White_Space"},
        {"\xEF\xBB\xBF" "a", "\xEF\xBB\xBF" "a", "U+FEFF is not White_Space"},
        {" a\x80", "a\x80", "a trailing invalid byte stops trimming"},
        {"\xC2 a", "\xC2 a", "a leading invalid byte stops trimming"},
        {"a\xF0\x9F\x98\x80 ", "a\xF0\x9F\x98\x80", "a 4-byte character before a space survives"},
        {"", "", "empty"},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8::trim(c.in), c.out) << c.why;
}

TEST(Utf8Trim, AsciiTrimKeepsOtherWhiteSpace) {
    EXPECT_EQ(utf8::trim_ascii(" \t\r\n\f\v1.2.3\n"), "1.2.3");
    EXPECT_EQ(utf8::trim_ascii("\xC2\xA0" "a b" "\xE3\x80\x80"), "\xC2\xA0" "a b" "\xE3\x80\x80") << "U+00A0 and U+3000 stay";
    EXPECT_EQ(utf8::trim_ascii(" \n "), "");
}

TEST(Utf8Control, FindsC0DeleteAndC1ButNotOtherText) {
    EXPECT_TRUE(utf8::has_control_char("a\tb"));
    EXPECT_TRUE(utf8::has_control_char(std::string("a\0b", 3)));
    EXPECT_TRUE(utf8::has_control_char("a\x7F"));
    EXPECT_TRUE(utf8::has_control_char("\xC2\x85"));  // U+0085
    EXPECT_TRUE(utf8::has_control_char("\xFF\n"));    // after an invalid byte
    EXPECT_FALSE(utf8::has_control_char("模型 a\xC2\xA0"));
    EXPECT_FALSE(utf8::has_control_char("\xFF\xC2"));
    EXPECT_FALSE(utf8::has_control_char(""));
}

TEST(Utf8Cut, CountsScalarValuesNotBytes) {
    EXPECT_EQ(utf8::cut("中文abc", 3), "中文a");
    EXPECT_EQ(utf8::cut("ab", 5), "ab");
    EXPECT_EQ(utf8::cut("\xF0\x9F\x98\x80x", 1), "\xF0\x9F\x98\x80") << "never split a 4-byte sequence";
    EXPECT_EQ(utf8::cut("\xFF\xFEz", 2), "\xFF\xFE") << "an invalid byte counts as one value";
    EXPECT_EQ(utf8::char_count("中文abc"), 5u);
}

TEST(Utf8Validity, RefusesIllFormedSequences) {
    struct Case {
        std::string text;
        bool valid;
        const char* why;
    };
    const Case cases[] = {
        {"plain", true, "ASCII"},
        {"中文\xF4\x8F\xBF\xBF", true, "U+10FFFF is the last scalar value"},
        {"\xC0\xAF", false, "overlong slash"},
        {"\xE0\x80\xAF", false, "overlong 3-byte form"},
        {"\xED\xA0\x80", false, "UTF-16 surrogate"},
        {"\xF4\x90\x80\x80", false, "above U+10FFFF"},
        {"\xE4\xB8", false, "truncated sequence"},
        {"\x80", false, "lone continuation byte"},
        {std::string(40, 'a') + "\x80" + std::string(40, 'a'), false, "bad byte inside a long ASCII run"},
        {std::string(31, 'a') + "\xE4\xB8\xAD" + std::string(33, 'a'), true, "sequence across the 32-byte step"},
        {std::string(63, 'a') + "\xE4", false, "truncated sequence after a long ASCII run"},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8::is_valid(c.text), c.valid) << c.why;
}

TEST(Utf8Lossy, ReplacesEachMaximalSubpartOnce) {
    struct Case {
        std::string in, out;
    };
    const std::string r = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"ok 中文", "ok 中文"},
        {"a\xFF" "b", "a" + r + "b"},
        {"\xE4\xB8" "x", r + "x"},                   // truncated 3-byte sequence: one replacement
        {"\xF0\x9F\x98", r},                         // truncated 4-byte at the end: one
        {"\xED\xA0\x80", r + r + r},                 // surrogate: ED is a subpart of its own, then two strays
        {"\xC0\xAF", r + r},                         // C0 starts nothing
        {"\x80\x80", r + r},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8::lossy(c.in), c.out) << c.in;
    EXPECT_EQ(utf8::lossy_path(std::filesystem::path("/tmp/x\xFFy")), "/tmp/x" + r + "y");
}

}  // namespace

TEST(Utf8CompletePrefix, HoldsBackOnlyASequenceCutAtTheEnd) {
    const struct {
        std::string text;
        std::size_t want;
        const char* why;
    } cases[] = {
        {"", 0, "nothing to hold back"},
        {"abc", 3, "ASCII is always whole"},
        {"a\xe4\xb8\xad", 4, "a whole three-byte character"},
        {"a\xe4\xb8", 1, "two bytes of three: the rest comes with the next piece"},
        {"a\xe4", 1, "a lone lead byte at the end"},
        {"\xf0\x9f\x98", 0, "three bytes of four"},
        {"\xf0\x9f\x98\x80", 4, "a whole four-byte character"},
        {"a\x80", 2, "a stray continuation byte is ill-formed, not cut: validation must see it"},
        {"a\xe4\x41", 3, "a lead byte followed by ASCII is ill-formed, not cut"},
        {"\xff", 1, "a byte that starts no sequence is left in place"},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8::complete_prefix(c.text), c.want) << c.why;
}
