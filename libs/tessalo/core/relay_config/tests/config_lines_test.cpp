#include <gtest/gtest.h>

#include "tessalo/core/relay_switch/config_sections.hpp"
#include "tessalo/core/relay_config/provider_sync_names.hpp"
#include "tessalo/core/relay_config/config_lines.hpp"

namespace {

using relay_config::normalize_duplicate_toml_text;

TEST(DuplicateNormalisation, FirstTableAndFirstRootKeyWin) {
    struct Case {
        const char* in;
        const char* out;
        const char* why;
    };
    const Case cases[] = {
        {"", "", "empty stays empty"},
        {" \n\t\n", "", "blank becomes empty"},
        {"a = 1", "a = 1\n", "one final newline"},
        {"a = 1\na = 2\nb.c = 1\nb.c = 2\n", "a = 1\nb.c = 1\nb.c = 2\n", "undotted root key repeats drop, dotted stay"},
        {"[x]\nk = 1\n# c\n[y]\nk = 2\n[x]\nk = 3\n\n[z]\n", "[x]\nk = 1\n# c\n[y]\nk = 2\n[z]\n",
         "a repeated header drops its whole block"},
        {"[x]\na = 1\na = 2\n", "[x]\na = 1\na = 2\n", "keys inside tables are not compared"},
        {"# a = 1\n# a = 1\na=1\n a = 2\n", "# a = 1\n# a = 1\na=1\n", "comments are no key lines; keys compare trimmed"},
        {"a = 1\r\n[t]\r\nb = 2\r\n", "a = 1\n[t]\nb = 2\n", "CRLF lines are rejoined with LF"},
        {"model = \"m\"\nnote = \"\"\"\nmodel = \"in a string\"\n[t]\n\"\"\"\n[t]\nk = 1\n",
         "model = \"m\"\nnote = \"\"\"\nmodel = \"in a string\"\n[t]\n\"\"\"\n[t]\nk = 1\n",
         "a text that parses has no repeats: lines of a multi-line string are no keys and no headers"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_duplicate_toml_text(c.in), c.out) << c.why;
}

TEST(DuplicateNormalisation, ArraysOfTablesAreNeverDropped) {
    const char* text =
        "[[fruits]]\nname = \"apple\"\n[fruits.physical]\ncolor = \"red\"\n"
        "[[fruits]]\nname = \"banana\"\n[fruits.physical]\ncolor = \"yellow\"\n"
        "[[ fruits ]]\nname = \"cherry\"\n";
    EXPECT_EQ(normalize_duplicate_toml_text(text), text)
        << "every element and each element's own sub-table must survive";
    EXPECT_EQ(normalize_duplicate_toml_text("[a]\nx = 1\n[[b]]\n[a]\nx = 2\n"), "[a]\nx = 1\n[[b]]\n")
        << "an array of tables does not excuse a repeated unrelated table";
}

TEST(ContextSplit, ContextTablesMoveWithTheirLines) {
    auto split = relay_config::split_context_sections(
        "a = 1\n[features]\nx = true\n[mcp_servers.fs]\ncommand = \"npx\"\n# about fs\n[mcp_servers]\n"
        "[[skills.list]]\n[skills.s]\n[plugins.p]\nenabled = false\n[tui]\n");
    EXPECT_EQ(split.common, "a = 1\n[features]\nx = true\n[mcp_servers]\n[[skills.list]]\n[tui]");
    EXPECT_EQ(split.context, "[mcp_servers.fs]\ncommand = \"npx\"\n# about fs\n[skills.s]\n[plugins.p]\nenabled = false");
}

TEST(JoinSections, TrimsDropsBlankAndDeduplicates) {
    EXPECT_EQ(relay_switch::relay_join_config_sections({"", "  \n "}), "");
    EXPECT_EQ(relay_switch::relay_join_config_sections({"a = 1", "b = 2"}), "a = 1\n\nb = 2\n");
    EXPECT_EQ(relay_switch::relay_join_config_sections({"\n[s]\nk = 1\n", "[s]\nk = 2\n"}), "[s]\nk = 1\n")
        << "the first section's table wins";
}

TEST(StripFallback, RemovesWhatTheCommonTextProvides) {
    using relay_switch::strip_common_config_text_fallback;
    EXPECT_EQ(strip_common_config_text_fallback("a = 1\r\nb = 2 \n\n", "# only a comment\n"), "a = 1\r\nb = 2\n")
        << "no anchors: trailing white space removed, line endings kept";
    EXPECT_EQ(strip_common_config_text_fallback("  \n", "# c"), "");
    const char* common = "model = \"x\"\n[features]\nweb = true\nlate = 1\n";
    const char* profile =
        "model = \"other\"\nlate = 2\nkeep = 1\n[features]\nother = 1\n# gone too\n[ features ]\nz = 1\n"
        "[mine]\nmodel = \"kept inside a table\"\n";
    EXPECT_EQ(strip_common_config_text_fallback(profile, common),
              "late = 2\nkeep = 1\n[ features ]\nz = 1\n[mine]\nmodel = \"kept inside a table\"\n")
        << "root model dropped, [features] block dropped whole, a differently spaced header and table keys stay, "
           "a common key after its first header is no anchor";
}

TEST(ProviderSyncNames, TrimDropSortUnique) {
    EXPECT_EQ(relay_config::normalize_provider_sync_provider_list(
                  {" b ", "a", "", "  ", "b", "x\x01y", "c\xC2\x85", "\xE3\x80\x80" "a"}),
              (std::vector<std::string>{"a", "b", "c"}))
        << "U+0085 and U+3000 are white space and are trimmed; control characters drop the name";
    EXPECT_EQ(relay_config::normalize_provider_sync_provider_list({"x\xC2\x80y"}), std::vector<std::string>{})
        << "U+0080 is a control character";
}

}  // namespace
