// What a write keeps of the live config.toml: Codex's machine-state tables byte for byte,
// line endings and the byte-order mark.

#include "tessalo/core/relay_config/live_form.hpp"

#include <gtest/gtest.h>

#include "tessalo/core/toml_edit/toml_edit.hpp"

namespace {

using namespace relay_config;

TEST(LiveMachineState, TablesOfTheLiveFileWin) {
    struct Case {
        const char* name;
        const char* fresh;
        const char* live;
        const char* expected;
    } cases[] = {
        {"the new text lacks them: appended in the live order",
         "model = \"a\"\n",
         "[projects.\"/w\"]\ntrust_level = \"trusted\"\n\n[desktop]\nlocale = \"zh-CN\"\n",
         "model = \"a\"\n[projects.\"/w\"]\ntrust_level = \"trusted\"\n\n[desktop]\nlocale = \"zh-CN\"\n"},
        {"the new text's own table is replaced at its place, with every block of the group",
         "[desktop]\nlocale = \"en\"\n\n[mcp_servers.x]\ncommand = \"x\"\n",
         "# trust\n[ projects . '/a' ]\ntrust_level = \"trusted\"\n[desktop]   # app state\nlocale = \"zh-CN\"\n[desktop.window]\nw = 1\n",
         "[desktop]   # app state\nlocale = \"zh-CN\"\n[desktop.window]\nw = 1\n\n[mcp_servers.x]\ncommand = \"x\"\n"
         "# trust\n[ projects . '/a' ]\ntrust_level = \"trusted\"\n"},
        {"a group the live file lacks: the profile's text stands",
         "[notice]\nhide = true\n",
         "[windows]\nsandbox = \"elevated\"\n",
         "[notice]\nhide = true\n[windows]\nsandbox = \"elevated\"\n"},
        {"header-like lines inside strings and arrays are no tables",
         "model = \"a\"\n",
         "note = '''\n[desktop]\n'''\nmatrix = [\n  [1, 2],\n]\n[other]\nx = \"[projects.q]\"\n",
         "model = \"a\"\n"},
        {"the new text holds the group as dotted keys: taken out, the live table added",
         "desktop.locale = \"en\"\nmodel = \"a\"\n",
         "[desktop]\nlocale = \"zh-CN\"\n",
         "model = \"a\"\n[desktop]\nlocale = \"zh-CN\"\n"},
        {"CRLF blocks stay CRLF",
         "model = \"a\"\n",
         "[notice]\r\nhide = true\r\n",
         "model = \"a\"\n[notice]\r\nhide = true\r\n"},
    };
    for (const auto& c : cases) {
        auto out = keep_live_machine_state(c.fresh, c.live);
        EXPECT_EQ(out, c.expected) << c.name;
        EXPECT_TRUE(toml_edit::validate(out)) << c.name;
    }
}

TEST(LiveMachineState, NeverAnInvalidResult) {
    // Both define [desktop.window] differently in a way the splice cannot reconcile: the
    // live group is still taken whole and the result parses.
    std::string out = keep_live_machine_state("[desktop]\nlocale = \"en\"\n[x]\ndesktop = 1\n", "[desktop]\nlocale = \"zh\"\n");
    EXPECT_TRUE(toml_edit::validate(out)) << out;
    EXPECT_NE(out.find("locale = \"zh\""), std::string::npos) << out;
}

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
        {"no ending in the reference: unchanged", "a = 1\r\n", "a = 1", "a = 1\r\n"},
        // A line ending is "\n" or "\r\n": a carriage return that ends the text is content.
        {"a last carriage return is kept", "a = 1\nb\r", "a = 1\r\n", "a = 1\r\nb\r"},
    };
    for (const auto& c : cases) EXPECT_EQ(keep_line_endings(c.text, c.reference), c.expected) << c.name;

    EXPECT_EQ(keep_byte_order_mark("a = 1\n", "\xEF\xBB\xBFx = 1\n"), "\xEF\xBB\xBF" "a = 1\n");
    EXPECT_EQ(keep_byte_order_mark("\xEF\xBB\xBF" "a = 1\n", "\xEF\xBB\xBFx = 1\n"), "\xEF\xBB\xBF" "a = 1\n")
        << "never a second mark";
    EXPECT_EQ(keep_live_file_form("model = \"b\"\n", "\xEF\xBB\xBFmodel = \"a\"\r\n[desktop]\r\nlocale = \"zh\"\r\n"),
              "\xEF\xBB\xBFmodel = \"b\"\r\n[desktop]\r\nlocale = \"zh\"\r\n");
    EXPECT_EQ(keep_live_file_form("model = \"b\"\n", " \n"), "model = \"b\"\n") << "a blank live file changes nothing";
}

}  // namespace
