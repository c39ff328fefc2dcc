// The rollout line scanner: it must accept exactly the JSON texts a strict reader
// accepts, and hand out the members the session tools ask for.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "tessalo/data/rollout/json_scan.hpp"
#include "tessalo/data/rollout/line_reader.hpp"
#include "support/temp_home.hpp"

namespace {

/// Validates `text` as one JSON value, skipping everything.
std::string check(std::string_view text) {
    rollout::JsonScanner s(text);
    if (s.skip_value() && s.finish()) return "ok";
    return s.error();
}

}  // namespace

TEST(JsonScan, AcceptsValidTexts) {
    const char* valid[] = {
        R"({"a":[1,-0,0.5,-1.25e+10,2E3,true,false,null,"x"],"b":{}})",
        " [ ] \t\r",
        R"("\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")",
        "\"caf\xc3\xa9 \xe4\xbc\x9a\xe8\xaf\x9d \xf0\x9f\x98\x80\"",
        R"({"dup":1,"dup":2})",
        "0",
        R"([[[[[[[[[[]]]]]]]]]])",
    };
    for (const char* text : valid) EXPECT_EQ(check(text), "ok") << text;
}

TEST(JsonScan, RefusesInvalidTexts) {
    const struct {
        std::string text;
        const char* error;
    } cases[] = {
        {"", "EOF while parsing a value at column 1"},
        {"{", "EOF while parsing an object at column 2"},
        {R"({"a":1,})", "key must be a string at column 8"},
        {"[1,]", "expected value at column 4"},
        {"[1 2]", "expected `,` or `]` at column 4"},
        {R"({"a" 1})", "expected `:` at column 6"},
        {R"({"a":1 "b":2})", "expected `,` or `}` at column 8"},
        {"01", "trailing characters at column 2"},
        {"1.", "invalid number at column 3"},
        {"-", "invalid number at column 2"},
        {"1e", "invalid number at column 3"},
        {"tru", "expected value at column 1"},
        {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at column 3"},
        {R"("\x")", "invalid escape at column 2"},
        {R"("\u12G4")", "invalid escape at column 2"},
        {R"("\ud83d")", "lone leading surrogate in hex escape at column 8"},
        {R"("\ud83dx")", "lone leading surrogate in hex escape at column 8"},
        {R"("\ude00")", "lone trailing surrogate in hex escape at column 8"},
        {"\"\xe9\"", "invalid UTF-8 at column 2"},
        {"\"\xed\xa0\x80\"", "invalid UTF-8 at column 2"},
        {"\"abc", "EOF while parsing a string at column 5"},
        {"{} {}", "trailing characters at column 4"},
        {"\x0b{}", "expected value at column 1"},
        {std::string(129, '[') + std::string(129, ']'), "recursion limit exceeded at column 129"},
    };
    for (const auto& c : cases) EXPECT_EQ(check(c.text), c.error) << c.text;
}

TEST(JsonScan, HandsOutRequestedMembers) {
    rollout::JsonScanner s(R"({"type":"first","n":{"deep":[1,{"type":"no"}]},"type":"re\u0073ponse","k\u0065y":7})");
    rollout::RawString type;
    rollout::RawString key;
    ASSERT_TRUE(s.object([&](std::string_view name) {
        if (name == "type") return s.take(type);
        if (name == "key") return s.take(key);
        return s.skip_value();
    }) && s.finish());
    EXPECT_TRUE(type.escaped);
    EXPECT_EQ(type.text(), "response") << "the last of repeated members wins, escapes decoded";
    EXPECT_TRUE(type.equals("response"));
    EXPECT_EQ(key.kind, rollout::JsonKind::number) << "escaped keys are decoded before they are compared";
    EXPECT_FALSE(key.equals("7"));
}

TEST(LineReader, SplitsAtLineFeedsOnly) {
    testsupport::TempDir dir;
    const auto path = dir.path() / "lines.jsonl";
    const std::string long_line(3000, 'x');
    testsupport::write_file(path, "a\r\nb\n\n\rc\r\r\n" + long_line + "\nlast\r");
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    rollout::LineReader reader(fd, 7);  // a tiny buffer: lines cross many reads
    std::vector<std::string> lines;
    std::string_view line;
    while (true) {
        auto more = reader.next(line);
        ASSERT_TRUE(more);
        if (!*more) break;
        lines.emplace_back(line);
    }
    ::close(fd);
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "", "\rc\r", long_line, "last\r"}))
        << "one CR before each LF goes; a lone CR stays";
    EXPECT_EQ(reader.line_number(), 6u);
}
