// The line model of configuration texts and the line edits built on it.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tessalo/core/config_text/lines.hpp"

namespace {

using namespace config_text;

TEST(ConfigLines, CutsAtLineFeedsAndKeepsEachEnding) {
    using Lines = std::vector<std::pair<std::string, std::string>>;  // content, ending
    struct Case {
        const char* name;
        std::string text;
        Lines lines;
    } cases[] = {
        {"an empty text has no line", "", {}},
        {"a final line feed makes no empty line", "a\n", {{"a", "\n"}}},
        {"a last line without an ending", "a\r\nb", {{"a", "\r\n"}, {"b", ""}}},
        {"an empty line between", "a\n\nb\n", {{"a", "\n"}, {"", "\n"}, {"b", "\n"}}},
        {"an empty line with CRLF", "\r\n", {{"", "\r\n"}}},
        {"only the carriage return before the line feed is ending", "a\r\r\n", {{"a\r", "\r\n"}}},
        {"a carriage return that ends the text is content", "a\nb\r", {{"a", "\n"}, {"b\r", ""}}},
        {"a byte-order mark is part of the first line", "\xEF\xBB\xBF" "a\n", {{"\xEF\xBB\xBF" "a", "\n"}}},
    };
    for (const auto& c : cases) {
        Lines got;
        std::string rebuilt;
        std::size_t expected_offset = 0;
        for (const auto& line : config_lines(c.text)) {
            got.emplace_back(line.content, line.ending);
            EXPECT_EQ(line.offset, expected_offset) << c.name << ": a line starts where the one before ends";
            expected_offset = line.end();
            rebuilt += line.whole();
        }
        EXPECT_EQ(got, c.lines) << c.name;
        EXPECT_EQ(rebuilt, c.text) << c.name << ": the lines with their endings are the whole text";
    }
}

TEST(ConfigLines, HeaderAndKeyLines) {
    EXPECT_TRUE(is_config_header_line("  [a.b]  "));
    EXPECT_TRUE(is_config_header_line("[[arr]]"));
    EXPECT_FALSE(is_config_header_line("[a] # note")) << "a header is told by its brackets at both ends";
    EXPECT_EQ(config_key_of_line("  model = \"x\" "), "model");
    EXPECT_EQ(config_key_of_line("a.b=1"), "a.b");
    EXPECT_EQ(config_key_of_line("# model = 1"), "") << "a comment has no key";
    EXPECT_EQ(config_key_of_line("[x=1]"), "") << "a header has no key";
    EXPECT_EQ(config_key_of_line("model"), "") << "no \"=\", no key";
    EXPECT_EQ(first_line_ending("a\r\nb\n"), "\r\n");
    EXPECT_EQ(first_line_ending("a"), "");
    EXPECT_EQ(join_config_lines({"a", "", "b"}), "a\n\nb");
}

}  // namespace
