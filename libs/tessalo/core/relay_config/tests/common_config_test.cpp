#include <gtest/gtest.h>

#include "tessalo/core/config_text/config_text.hpp"
#include "tessalo/core/relay_config/common_config.hpp"
#include "tessalo/core/relay_config/common_config_tables.hpp"

namespace {

using namespace relay_config;

std::string ok(const tessalo::Result<std::string>& r) {
    EXPECT_TRUE(r) << (r ? "" : r.error().full());
    return r ? *r : std::string("<error>");
}

TEST(CommonConfigSanitize, RemovesProviderEntriesKeepsTheRest) {
    struct Case {
        const char* in;
        const char* out;
        const char* why;
    };
    const Case cases[] = {
        {"", "", "empty"},
        {"# only a comment\n", "# only a comment\n", "comments sanitise to themselves"},
        {"\xEF\xBB\xBF\xEF\xBB\xBFmodel = \"x\"\napproval = \"never\" # keep\n", "approval = \"never\" # keep\n",
         "leading byte-order marks skipped, provider key removed, formatting kept"},
        {"model_provider = \"p\"\nmodel_providers.p.base_url = \"u\"\n[features]\nweb = true\n[model_providers.q]\nname = \"q\"\n",
         "[features]\nweb = true\n", "the whole model_providers table, dotted keys included"},
        {"model = \"x\"\n[model_providers.q]\nname = \"q\"\n[tui]\nbroken = \n", "[tui]\nbroken =\n",
         "a text that does not parse is cleaned line by line"},
        {"base_url = \"x\"", "", "a blank result is the empty text"},
        {"model = \"x\"\n[[hooks]]\nrun = 1\n[[hooks]]\nrun = 2\n", "[[hooks]]\nrun = 1\n[[hooks]]\nrun = 2\n",
         "every array-of-tables element stays"},
        {"model = \"x\"\n[[hooks]]\nrun = 1\n[[hooks]]\nrun = \n", "[[hooks]]\nrun = 1\n[[hooks]]\nrun =\n",
         "and stays on the line path too"},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize_common_config_contents(c.in), c.out) << c.why;
}

TEST(CommonConfigMerge, SharedValuesWinTablesMergeArraysReplace) {
    EXPECT_EQ(ok(merge_common_config_into_config("a = 1", "  \n")), "a = 1\n") << "blank shared text";
    EXPECT_EQ(ok(merge_common_config_into_config("a = 1\n", "# c\n")), "a = 1\n") << "comments add nothing";
    EXPECT_EQ(ok(merge_common_config_into_config("a = 1 # mine\nb = 2\n", "a = 5\n")), "a = 5 # mine\nb = 2\n")
        << "the shared scalar takes the key's place";
    auto merged = ok(merge_common_config_into_config("[t]\nx = 1\nlist = [1, 2]\n", "[t]\ny = 2\nlist = [3]\n"));
    EXPECT_EQ(merged, "[t]\nx = 1\nlist = [3]\ny = 2\n");
    merged = ok(merge_common_config_into_config("t = 1\n", "[t]\ny = 2\n"));
    auto back = config_text::parse_toml_document(merged);
    ASSERT_TRUE(back) << merged;
    EXPECT_TRUE(back->root().is_table("t")) << "a shared table replaces a scalar: " << merged;
    EXPECT_EQ(ok(merge_common_config_into_config("model = \"m\"\n", "model = \"shared\"\nz = 1\n")), "model = \"m\"\nz = 1\n")
        << "provider keys of the shared text are sanitised away first";
    merged = ok(merge_common_config_into_config("x = 1\n", "[[servers]]\nname = \"a\"\n[[servers]]\nname = \"b\"\n"));
    back = config_text::parse_toml_document(merged);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->root().array_of_tables_size("servers"), 2u) << "arrays of tables are copied whole: " << merged;
    EXPECT_FALSE(merge_common_config_into_config("a = ", "b = 1")) << "a configuration that does not parse";
    EXPECT_EQ(merge_common_config_into_config("a = ", "b = 1").error().message().rfind("config.toml TOML 解析失败：", 0), 0u);
}

TEST(CommonConfigSubset, ContainmentRules) {
    auto v = [](const char* text) { return toml_edit::Value::parse(text).value(); };
    struct Case {
        const char* container;
        const char* candidate;
        bool expected;
    };
    const Case cases[] = {
        {"1", "1", true},
        {"1", "1.0", false},
        {"'a'", "\"a\"", true},
        {"nan", "nan", false},
        {"[1, 1]", "[1, 1]", true},
        {"[1, 1]", "[1]", true},
        {"[1]", "[1, 1]", false},
        {"[]", "[]", true},
        {"[]", "[1]", false},
        {"[1]", "[]", true},
        {"{ a = 1, b = 2 }", "{ a = 1 }", true},
        {"{ a = 1 }", "{ a = 1, b = 2 }", false},
        {"[[1, 2], [3]]", "[[3]]", true},
        {"[[1, 2], [1]]", "[[1], [1, 2]]", false},  // first fit, no backtracking
        {"[[1, 2], [3]]", "[[1]]", true},
        {"1979-05-27", "1979-05-27", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(toml_value_is_subset(v(c.container), v(c.candidate)), c.expected) << c.container << " ⊇ " << c.candidate;
}

TEST(CommonConfigStrip, RemovesContainedEntries) {
    struct Case {
        const char* config;
        const char* shared;
        const char* out;
        const char* why;
    };
    const Case cases[] = {
        {"a = 1\na = 2\n", "", "a = 1\n", "blank shared text: duplicate normalisation only"},
        {"[t]\nk = 1\n[u]\nx = 1\n", "[t]\nk = 1\n", "[u]\nx = 1\n", "a table emptied by the strip goes"},
        {"[t]\nk = 1\nj = 2\n", "[t]\nk = 1\n", "[t]\nj = 2\n", "only the shared key goes"},
        {"l = [\"a\", \"b\", \"a\"]\n", "l = [\"a\"]\n", "l = [\"b\", \"a\"]\n", "one occurrence per shared element"},
        {"l = [\"a\", \"b\"]\nz = 1\n", "l = [\"a\", \"b\"]\n", "z = 1\n", "an equal array removes the key"},
        {"n = 2\nf = 1.0\n", "n = 1\nf = 1\n", "n = 2\nf = 1.0\n", "a different integer, or a float, stays"},
        {"t = { a = 1, b = 2 }\n", "t = { a = 1 }\n", "t = { b = 2 }\n", "inline tables strip key by key"},
        {"[[s]]\nn = 1\n", "[[s]]\nn = 1\n", "[[s]]\nn = 1\n", "arrays of tables are never stripped"},
        {"[t]\nmodel = 1\nbroken = \n", "model = 2\n[t]\n", "", "text path: a shared header drops its block"},
        {"x = 1\n[u]\nmodel = 1\nbroken = \n", "model = 2\n", "x = 1\n[u]\nbroken =\n",
         "text path: a shared root key drops its lines inside tables too"},
    };
    for (const auto& c : cases) EXPECT_EQ(ok(strip_common_config_from_config(c.config, c.shared)), c.out) << c.why;
}

TEST(CommonConfigExtract, ProviderEntriesGoParseErrorsReported) {
    EXPECT_EQ(ok(extract_common_config_from_config(
                  "model = \"m\"\nmodel_provider = \"custom\"\napproval = \"never\"\n[model_providers.custom]\nname = \"c\"\n"
                  "[features]\nweb = true\n")),
              "approval = \"never\"\n[features]\nweb = true\n");
    EXPECT_EQ(ok(extract_common_config_from_config("\xEF\xBB\xBF  \n")), "");
    auto bad = extract_common_config_from_config("a = ");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message().rfind("config.toml TOML 解析失败：", 0), 0u);
}

}  // namespace
