// Shared configuration-text operations: parsing with byte-order marks, root-key scan,
// provider tables, and the move of the provider block in front of the profiles.

#include <gtest/gtest.h>

#include "tessalo/core/config_text/config_text.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace config_text;

TEST(ConfigText, ParseSkipsByteOrderMarksAndReportsParserErrors) {
    auto empty = parse_toml_document("\xEF\xBB\xBF\xEF\xBB\xBF\n\n");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->render(), "") << "a blank text gives a new empty document";

    auto doc = parse_toml_document("\xEF\xBB\xBF\xEF\xBB\xBFmodel = \"x\"\r\n");
    ASSERT_TRUE(doc) << doc.error().full();
    EXPECT_EQ(doc->root().get_string("model"), "x");
    EXPECT_EQ(doc->render(), "\xEF\xBB\xBF\xEF\xBB\xBFmodel = \"x\"\r\n") << "the marks are written back";

    auto bad = parse_toml_document("model =\n");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().message().starts_with("config.toml TOML 解析失败：")) << bad.error().message();
    EXPECT_NE(bad.error().message().find("line 1"), std::string::npos) << "the parser's position is named";
}

TEST(ConfigText, ReadScopeHandsOutIndependentCopiesAndKeepsErrors) {
    const std::string text = "\xEF\xBB\xBFmodel = \"x\"\r\n\n[mcp_servers.a]\r\ncommand = \"npx\"\r\n";
    TomlReadScope scope;
    {
        TomlReadScope inner;  // nested scopes share the outer one's texts
        auto first = parse_toml_document(text);
        ASSERT_TRUE(first) << first.error().full();
        first->root().set("model", toml_edit::Value::string("edited"));
        (void)first->root().remove("mcp_servers");
        EXPECT_EQ(first->render(), "\xEF\xBB\xBFmodel = \"edited\"\r\n");
    }
    auto again = parse_toml_document(text);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->render(), text) << "an edit of one copy never reaches the next";
    EXPECT_EQ(again->root().get_string("model"), "x");
    EXPECT_TRUE(again->root().is_table("mcp_servers"));

    // What was read is valid after its marks; anything else is still checked, every time.
    EXPECT_TRUE(validate_toml_text("model = \"x\"\r\n\n[mcp_servers.a]\r\ncommand = \"npx\"\r\n"));
    for (int i = 0; i < 2; ++i) {
        auto bad = parse_toml_document("model =\n");
        ASSERT_FALSE(bad);
        EXPECT_TRUE(bad.error().message().starts_with("config.toml TOML 解析失败：")) << bad.error().message();
        EXPECT_FALSE(validate_toml_text("model =\n"));
    }
    EXPECT_TRUE(validate_toml_text("a = 1\n"));
    EXPECT_TRUE(validate_toml_text("a = 1\n"));
    EXPECT_FALSE(validate_toml_text("a = 1\na = 2\n")) << "a text like a remembered one is checked on its own";
}

TEST(ConfigText, NormalisingTexts) {
    EXPECT_EQ(ensure_trailing_newline(""), "\n");
    EXPECT_EQ(ensure_trailing_newline("a"), "a\n");
    EXPECT_EQ(ensure_trailing_newline("a\n"), "a\n");
    EXPECT_EQ(ensure_trailing_newline("a\r\nb"), "a\r\nb\r\n") << "the text's own line ending";
    // A text written in place of another ends as that one did; a new one with a line ending.
    const struct {
        const char* text;
        const char* before;
        const char* want;
    } endings[] = {
        {"a = 1\nb = 2", "", "a = 1\nb = 2\n"},
        {"a = 1\r\nb = 2", "a = 1\r\n", "a = 1\r\nb = 2\r\n"},
        {"a = 1\nb = 2\n", "a = 1", "a = 1\nb = 2"},
        {"a = 1\r\n# end\r\n", "a = 1\r\n# end", "a = 1\r\n# end"},
        {"a = 1\n# end", "a = 1\n# end", "a = 1\n# end"},
        {"a = 1\n\n", "a = 1", "a = 1\n\n"},
    };
    for (const auto& e : endings) EXPECT_EQ(end_as(e.text, e.before), e.want) << e.text;
    EXPECT_EQ(normalize_text_toml("  \n a = 1 \n\n"), "a = 1\n");
    EXPECT_EQ(normalize_text_toml(" \n "), "");
    EXPECT_EQ(normalize_optional_toml(*parse_toml_document("# only\n")), "# only\n");
    EXPECT_EQ(normalize_optional_toml(*parse_toml_document("a = 1")), "a = 1\n");
    EXPECT_EQ(normalize_optional_toml(toml_edit::Document()), "");
}

TEST(ConfigText, RootStringIsWhatTomlReads) {
    struct Case {
        const char* text;
        const char* key;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"model_provider = \"x\" # chosen\n", "model_provider", "x"},
        {"[t]\nmodel_provider = \"x\"\n", "model_provider", std::nullopt},
        {"# model = \"c\"\n  model=\"a\"\r\n", "model", "a"},
        {"model = 'lit\\eral' #c\n", "model", "lit\\eral"},
        {"model = \"a\\tb\"\n", "model", "a\tb"},
        {"s = \"\"\"\nmodel = \"no\"\n\"\"\"\n", "model", std::nullopt},
        {"model_provider_x = 1\n", "model_provider", std::nullopt},
        {"model = 1\n", "model", std::nullopt},
        {"this is = not toml [\n", "this is", std::nullopt},
        {"model = \"a\"\nmodel = \"b\"\n", "model", std::nullopt},
        {"\xEF\xBB\xBFmodel_provider = \"x\"\r\n", "model_provider", "x"},
    };
    for (const auto& c : cases) EXPECT_EQ(root_string(c.text, c.key), c.want) << c.text;
}

TEST(ConfigText, ActiveProviderIdIsATrimmedNonBlankString) {
    auto id = [](std::string_view text) {
        auto doc = *parse_toml_document(text);
        return active_provider_id(doc);
    };
    EXPECT_EQ(id("model_provider = \" relay \"\n"), "relay");
    EXPECT_EQ(id("model_provider = \"  \"\n"), std::nullopt);
    EXPECT_EQ(id("model_provider = 3\n"), std::nullopt);
    EXPECT_EQ(id(""), std::nullopt);
}

TEST(ConfigText, EnsureProviderTableReplacesInlineAndKeepsUserTables) {
    auto doc = *parse_toml_document("model_providers = { old = { base_url = \"x\" } }\n");
    auto t = ensure_provider_table(doc, "custom");
    ASSERT_TRUE(t);
    EXPECT_EQ(doc.render(), "[model_providers.custom]\n") << "the inline table is replaced by a standard one";

    // A user's dotted provider keys are a table: never replaced by an empty one.
    const std::string dotted = "model_providers.foo.base_url = \"https://foo/v1\"\n";
    auto doc2 = *parse_toml_document(dotted);
    auto foo = ensure_provider_table(doc2, "foo");
    ASSERT_TRUE(foo);
    EXPECT_EQ(doc2.render(), dotted);
    foo->set("name", toml_edit::Value::string("Foo"));
    EXPECT_EQ(doc2.render(), dotted + "model_providers.foo.name = \"Foo\"\n");

    auto doc3 = *parse_toml_document("model_providers = 1\n");
    ASSERT_TRUE(table_mut_or_insert(doc3, "model_providers"));
    EXPECT_TRUE(doc3.root().is_table("model_providers"));
}

TEST(ConfigText, RemoveProviderTableDropsAnEmptyParent) {
    auto doc = *parse_toml_document("a = 1\n\n[model_providers]\n\n[model_providers.x]\nname = \"x\"\n\n[other]\nb = 2\n");
    remove_provider_table(doc, "x");
    EXPECT_EQ(doc.render(), "a = 1\n\n[other]\nb = 2\n");
    auto two = *parse_toml_document("[model_providers.x]\nk = 1\n\n[model_providers.y]\nk = 2\n");
    remove_provider_table(two, "x");
    EXPECT_EQ(two.render(), "[model_providers.y]\nk = 2\n");
    struct Case {
        const char* text;
        const char* want;
    };
    const Case forms[] = {
        {"model_providers = { x = { k = 1 }, y = { k = 2 } } # mine\n", "model_providers = { y = { k = 2 } } # mine\n"},
        {"model_providers = { x = { k = 1 } }\na = 1\n", "a = 1\n"},
        {"model_providers.x.k = 1\nmodel_providers.y.k = 2\n", "model_providers.y.k = 2\n"},
        {"[model_providers]\nx = { k = 1 }\ny.k = 2\n", "[model_providers]\ny.k = 2\n"},
        {"[model_providers.x] # the relay\nk = 1\n\n# about docs\n[mcp_servers.docs]\nc = 1\n",
         "# about docs\n[mcp_servers.docs]\nc = 1\n"},
        {"s = \"\"\"\n[model_providers.x]\n\"\"\"\n", "s = \"\"\"\n[model_providers.x]\n\"\"\"\n"},
    };
    for (const auto& c : forms) {
        auto doc = *parse_toml_document(c.text);
        remove_provider_table(doc, "x");
        EXPECT_EQ(doc.render(), c.want) << c.text;
    }
}

TEST(ConfigText, MoveModelProvidersBeforeProfiles) {
    struct Case {
        const char* text;
        const char* want;
    };
    const Case cases[] = {
        {"model = \"m\"\n[profiles.work]\nmodel = \"o3\"\n[model_providers.custom]\nname = \"c\"\n",
         "model = \"m\"\n\n[model_providers.custom]\nname = \"c\"\n\n[profiles.work]\nmodel = \"o3\"\n"},
        {"[model_providers.a]\nx = 1\n[profiles.p]\ny = 2", "[model_providers.a]\nx = 1\n[profiles.p]\ny = 2"},
        {"", ""},
        // A multi-line string that holds header-like lines is a value, never a place.
        {"[profiles.p]\nnote = \"\"\"\n[model_providers.fake]\nx = 1\n\"\"\"\n", nullptr},
        {"[profiles.p]\ny = 2\n\n[model_providers.a]\nx = \"\"\"\n[profiles.q]\n\"\"\"\n", nullptr},
        {"[features]\nf = 1\n\n[profiles.p]\r\ny = 2\r\n\r\n[model_providers.a] # mine\r\nx = 1\r\n", nullptr},
        {"[profiles.p]\ny = 2\n\n# about a\n[model_providers.a]\nx = 1 # one\n\n# about b\n[model_providers.b]\n", nullptr},
    };
    for (const auto& c : cases) {
        auto doc = *parse_toml_document(c.text);
        const auto before = toml_edit::data_of(doc);
        move_model_providers_before_profiles(doc);
        const std::string out = doc.render();
        if (c.want) {
            EXPECT_EQ(out, c.want) << c.text;
        }
        auto again = *parse_toml_document(out);
        EXPECT_TRUE(toml_edit::same_data(toml_edit::data_of(again), before)) << "same data:\n" << out;
        auto providers = out.find("[model_providers.a]");
        if (providers != std::string::npos) {
            EXPECT_LT(providers, out.find("[profiles.p]")) << out;
        }
        for (auto kept : {"# mine", "\"\"\"\n[model_providers.fake]\nx = 1\n\"\"\"", "\"\"\"\n[profiles.q]\n\"\"\"",
                          "# about a\n[model_providers.a]\nx = 1 # one\n", "# about b\n[model_providers.b]\n"})
            if (std::string_view(c.text).find(kept) != std::string_view::npos) {
                EXPECT_NE(out.find(kept), std::string::npos) << out;
            }
    }
}

TEST(ConfigText, OptionalReads) {
    testsupport::TempDir dir;
    EXPECT_EQ(read_optional_bytes(dir.path() / "missing").value(), std::optional<std::string>());
    EXPECT_EQ(read_optional_text(dir.path() / "missing").value(), std::string());
    testsupport::write_file(dir.path() / "bad", "\xFF\xFE");
    EXPECT_FALSE(read_optional_text(dir.path() / "bad")) << "text that is not UTF-8 is an error";
    EXPECT_EQ(read_optional_bytes(dir.path() / "bad").value(), std::optional<std::string>("\xFF\xFE"));
    EXPECT_FALSE(read_optional_bytes(dir.path())) << "a folder is an error, never absent";
}

}  // namespace
