// What a write keeps of the live config.toml: Codex's machine-state tables byte for byte,
// line endings and the byte-order mark.

#include "tessalo/core/relay_config/live_form.hpp"

#include <gtest/gtest.h>

#include "tessalo/core/toml_edit/toml_edit.hpp"

namespace {

using namespace relay_config;

TEST(LiveFileForm, LineEndingsAndByteOrderMark) {
    struct Case {
        const char* name;
        const char* text;
        const char* reference;
        const char* expected;
    } cases[] = {
        {"a CRLF file stays CRLF, new lines included", "a = 1\nnew = 2\nb = 3", "a = 1\r\nb = 3\r\n",
         "a = 1\r\nnew = 2\r\nb = 3"},
        {"mixed endings are kept line by line", "a = 1\nb = 2\n", "a = 1\nb = 2\r\n", "a = 1\nb = 2\r\n"},
        {"an LF file stays LF", "a = 1\r\nb = 2\r\n", "a = 1\n", "a = 1\nb = 2\n"},
        {"no ending in the reference: the text's own", "a = 1\r\n", "a = 1", "a = 1\r\n"},
        {"no ending in the reference: the text's first one for every line", "a = 1\nb = 2\r\nc = \"\"\"\r\nx\r\n\"\"\"\n",
         "# c", "a = 1\nb = 2\nc = \"\"\"\nx\n\"\"\"\n"},
        // A line ending is "\n" or "\r\n": a carriage return that ends the text is content.
        {"a last carriage return is kept", "a = 1\nb\r", "a = 1\r\n", "a = 1\r\nb\r"},
    };
    for (const auto& c : cases) EXPECT_EQ(keep_line_endings(c.text, c.reference), c.expected) << c.name;

    EXPECT_EQ(keep_byte_order_mark("a = 1\n", "\xEF\xBB\xBFx = 1\n"), "\xEF\xBB\xBF" "a = 1\n");
    EXPECT_EQ(keep_byte_order_mark("\xEF\xBB\xBF" "a = 1\n", "\xEF\xBB\xBFx = 1\n"), "\xEF\xBB\xBF" "a = 1\n")
        << "never a second mark";
}

}  // namespace
