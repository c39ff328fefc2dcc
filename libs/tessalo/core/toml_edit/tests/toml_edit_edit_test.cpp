// Edits of the TOML editor on realistic config.toml texts: each edit changes only the lines
// it names, the result still parses, and everything else renders as the user wrote it.

#include <gtest/gtest.h>

#include <clocale>
#include <functional>

#include "tessalo/core/toml_edit/toml_edit.hpp"

namespace {

using toml_edit::Document;
using toml_edit::Item;
using toml_edit::ItemKind;
using toml_edit::TableRef;
using toml_edit::Value;

const bool g_locale_applied = [] { return std::setlocale(LC_ALL, "") != nullptr; }();

// A config.toml as users keep it: comments, dotted keys, inline tables, arrays of tables,
// quoted table names and the sections the manager never manages.
const std::string k_config = R"(# Codex configuration, edited by hand
model = "gpt-5-codex"   # the default model
model_provider = "tessalo"
approval_policy = "on-request"
model_providers.dotted.base_url = "https://dotted.example/v1"
model_providers.dotted.name = "Dotted"

[model_providers.tessalo]
name = "Tessalo relay"
base_url = "https://relay.example/v1"
wire_api = "responses"
requires_openai_auth = true
http_headers = { "X-Team" = "core", retries = 3 }

# Projects trusted by the user
[projects."/home/dev/work"]
trust_level = "trusted"

[plugins."github@openai-curated"]
enabled = true

[mcp_servers.docs]
command = "npx"
args = [
  "-y",   # quiet
  "docs-mcp",
]

[mcp_servers.docs.env]
TOKEN_FILE = "~/.docs"

[[skills.entries]]
name = "first"

[[skills.entries]]
name = "second"

[desktop]
locale = "zh-CN"

[profiles.work]
model = "o3"
)";

std::vector<std::string> lines(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto nl = text.find('\n', start);
        auto end = nl == std::string_view::npos ? text.size() : nl + 1;
        out.emplace_back(text.substr(start, end - start));
        start = end;
    }
    return out;
}

struct LineDiff {
    std::vector<std::string> removed;
    std::vector<std::string> added;
};

/// The changed block between two texts: lines outside the common head and tail.
LineDiff diff(std::string_view before, std::string_view after) {
    auto a = lines(before), b = lines(after);
    std::size_t head = 0;
    while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
    std::size_t tail = 0;
    while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) ++tail;
    LineDiff d;
    d.removed.assign(a.begin() + static_cast<std::ptrdiff_t>(head), a.end() - static_cast<std::ptrdiff_t>(tail));
    d.added.assign(b.begin() + static_cast<std::ptrdiff_t>(head), b.end() - static_cast<std::ptrdiff_t>(tail));
    return d;
}

Document parse(std::string_view text) {
    auto doc = Document::parse(text, true);
    EXPECT_TRUE(doc) << doc.error().full();
    return doc ? std::move(*doc) : Document();
}

/// Renders, checks the text parses again, and returns it.
std::string render_checked(const Document& doc) {
    auto text = doc.render();
    auto again = Document::parse(text, true);
    EXPECT_TRUE(again) << "edited text must stay valid TOML: " << again.error().full() << "\n" << text;
    return text;
}

std::string with_crlf(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += "\r\n";
        else out.push_back(c);
    }
    return out;
}

using V = std::vector<std::string>;

TEST(TomlEdit, ManagedKeyEditChangesOnlyItsLineInEveryFixtureVariant) {
    struct Variant {
        const char* name;
        std::string text;
        std::string nl;
    };
    std::vector<Variant> variants = {
        {"plain", k_config, "\n"},
        {"crlf", with_crlf(k_config), "\r\n"},
        {"bom", "\xEF\xBB\xBF" + k_config, "\n"},
        {"bom+crlf", "\xEF\xBB\xBF" + with_crlf(k_config), "\r\n"},
    };
    for (const auto& v : variants) {
        SCOPED_TRACE(v.name);
        auto doc = parse(v.text);
        ASSERT_EQ(doc.render(), v.text);

        auto root = doc.root();
        root.set("model", Value::string("gpt-5"));
        auto d = diff(v.text, render_checked(doc));
        EXPECT_EQ(d.removed, V{"model = \"gpt-5-codex\"   # the default model" + v.nl});
        EXPECT_EQ(d.added, V{"model = \"gpt-5\"   # the default model" + v.nl}) << "spacing and comment stay";

        auto before = doc.render();
        auto provider = root.table("model_providers");
        ASSERT_TRUE(provider);
        auto tessalo = provider->table("tessalo");
        ASSERT_TRUE(tessalo);
        tessalo->set("base_url", Value::string("https://other.example/v1"));
        d = diff(before, render_checked(doc));
        EXPECT_EQ(d.removed, V{"base_url = \"https://relay.example/v1\"" + v.nl});
        EXPECT_EQ(d.added, V{"base_url = \"https://other.example/v1\"" + v.nl});

        before = doc.render();
        tessalo->set("experimental_bearer_token", Value::string("sk-1"));
        d = diff(before, render_checked(doc));
        EXPECT_TRUE(d.removed.empty()) << "an insert removes nothing";
        EXPECT_EQ(d.added, V{"experimental_bearer_token = \"sk-1\"" + v.nl}) << "new lines use the file's line ending";
        auto text = doc.render();
        EXPECT_LT(text.find("http_headers"), text.find("experimental_bearer_token"))
            << "a new key goes after the table's existing keys";
        EXPECT_LT(text.find("experimental_bearer_token"), text.find("# Projects trusted"))
            << "and before the comment that belongs to the next table";
    }
}

TEST(TomlEdit, TablesOfEveryKindAreSeenAsTables) {
    auto doc = parse(k_config);
    auto root = doc.root();
    EXPECT_EQ(root.keys(), (V{"model", "model_provider", "approval_policy", "model_providers", "projects", "plugins",
                              "mcp_servers", "skills", "desktop", "profiles"}))
        << "document order";
    EXPECT_TRUE(root.is_table("model_providers")) << "made by dotted keys and headers";
    auto providers = *root.table("model_providers");
    EXPECT_TRUE(providers.is_table("dotted")) << "a dotted-key table counts as a table";
    EXPECT_TRUE(root.is_table("projects")) << "an implicit table counts as a table";
    EXPECT_EQ(root.table("projects")->keys(), V{"/home/dev/work"});
    EXPECT_EQ(root.table("plugins")->keys(), V{"github@openai-curated"});
    EXPECT_EQ(root.kind("model"), ItemKind::Value);
    auto tessalo = *providers.table("tessalo");
    EXPECT_EQ(tessalo.kind("http_headers"), ItemKind::InlineTable);
    EXPECT_EQ(tessalo.table("http_headers")->get_integer("retries"), 3);
    EXPECT_EQ(tessalo.get_bool("requires_openai_auth"), true);
    auto skills = *root.table("skills");
    EXPECT_EQ(skills.kind("entries"), ItemKind::ArrayOfTables);
    ASSERT_EQ(skills.array_of_tables_size("entries"), 2u);
    EXPECT_EQ(skills.element("entries", 1)->get_string("name"), "second");
}

TEST(TomlEdit, TableMutOrInsertNeverReplacesDottedOrImplicitTables) {
    auto doc = parse(k_config);
    auto root = doc.root();
    auto before = doc.render();
    auto providers = root.table_mut_or_insert("model_providers");
    ASSERT_TRUE(providers);
    auto dotted = providers->table_mut_or_insert("dotted");
    ASSERT_TRUE(dotted);
    auto projects = root.table_mut_or_insert("projects");
    ASSERT_TRUE(projects);
    EXPECT_EQ(doc.render(), before) << "existing tables of every kind are returned untouched";

    dotted->set("base_url", Value::string("https://new.example/v1"));
    auto d = diff(before, render_checked(doc));
    EXPECT_EQ(d.removed, V{"model_providers.dotted.base_url = \"https://dotted.example/v1\"\n"});
    EXPECT_EQ(d.added, (V{"model_providers.dotted.base_url = \"https://new.example/v1\"\n"}));
    dotted->set("wire_api", Value::string("chat"));
    auto text = doc.render();
    EXPECT_NE(text.find("model_providers.dotted.name = \"Dotted\"\nmodel_providers.dotted.wire_api = \"chat\"\n"),
              std::string::npos)
        << "a new key of a dotted table is written dotted, after its siblings:\n"
        << text;

    before = doc.render();
    projects->set("note", Value::string("x"));
    text = render_checked(doc);
    EXPECT_NE(text.find("[projects]\nnote = \"x\"\n"), std::string::npos) << text;
    EXPECT_EQ(doc.root().table("projects")->get_string("note"), "x");
    EXPECT_TRUE(doc.root().table("projects")->is_table("/home/dev/work")) << "sub-tables stay";
}

TEST(TomlEdit, TableMutOrInsertReplacesValuesAndInlineTablesAndCreatesMissingOnes) {
    auto doc = parse("desktop = { locale = \"en\" }\nother = 1\n\n[a]\nx = 1\n");
    auto root = doc.root();
    auto desktop = root.table_mut_or_insert("desktop");
    ASSERT_TRUE(desktop);
    EXPECT_FALSE(desktop->is_inline());
    EXPECT_TRUE(desktop->empty()) << "the inline table's contents are lost";
    desktop->set("locale", Value::string("zh-CN"));
    auto other = root.table_mut_or_insert("other");
    ASSERT_TRUE(other);
    auto created = root.table_mut_or_insert("marketplaces");
    ASSERT_TRUE(created);
    auto sub = created->table_mut_or_insert("openai-curated-remote");
    ASSERT_TRUE(sub);
    sub->set("source_type", Value::string("local"));
    EXPECT_EQ(render_checked(doc),
              "[a]\nx = 1\n\n[desktop]\nlocale = \"zh-CN\"\n\n[other]\n\n"
              "[marketplaces.openai-curated-remote]\nsource_type = \"local\"\n");
}

TEST(TomlEdit, RemoveKeepsOrderAndTakesTheCommentAboveAlong) {
    auto doc = parse(k_config);
    auto root = doc.root();
    auto before = doc.render();
    auto taken = root.remove("projects");
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->kind(), ItemKind::Table);
    auto d = diff(before, render_checked(doc));
    EXPECT_EQ(d.removed, (V{"# Projects trusted by the user\n", "[projects.\"/home/dev/work\"]\n",
                            "trust_level = \"trusted\"\n", "\n"}));
    EXPECT_TRUE(d.added.empty());

    before = doc.render();
    auto tessalo = *root.table("model_providers")->table("tessalo");
    ASSERT_TRUE(tessalo.remove("wire_api"));
    d = diff(before, render_checked(doc));
    EXPECT_EQ(d.removed, V{"wire_api = \"responses\"\n"});
    EXPECT_TRUE(d.added.empty());

    // Removing the last provider of an implicit parent leaves no empty parent behind.
    auto providers = *root.table("model_providers");
    providers.remove("tessalo");
    providers.remove("dotted");
    EXPECT_FALSE(root.contains("model_providers"));
    EXPECT_EQ(root.keys(), (V{"model", "model_provider", "approval_policy", "plugins", "mcp_servers", "skills",
                              "desktop", "profiles"}));
    render_checked(doc);
}

TEST(TomlEdit, RemoveKeepingCommentsLeavesTheLinesAboveInPlace) {
    struct Case {
        const char* text;
        const char* key;
        const char* want;
    };
    const Case cases[] = {
        {"# banner\nkey = 1\nother = 2\n", "key", "# banner\nother = 2\n"},
        {"a = 1\n\n# about key\nkey = 1 # gone with it\n\n[t]\n", "key", "a = 1\n\n# about key\n\n[t]\n"},
        {"# only\nkey = 1\n", "key", "# only\n"},
        {"# banner\r\n[key]\r\nx = 1\r\n[t]\r\n", "key", "# banner\r\n[t]\r\n"},
    };
    for (const auto& c : cases) {
        auto doc = parse(c.text);
        ASSERT_TRUE(doc.root().remove_keeping_comments(c.key)) << c.text;
        EXPECT_EQ(render_checked(doc), c.want) << c.text;
    }
}

TEST(TomlEdit, TheLinesAboveAHeaderAreItsTables) {
    // A comment above a header is its table's whether a blank line parts them or not: it goes
    // with the table (only the blank lines above it stay), or, kept, stays where it was. It
    // never stays behind to stand above the next table. Only comment lines right below the
    // entry above, a blank line parting them from the header, close that entry's table.
    struct Case {
        const char* name;
        const char* text;
        bool keep_comments;
        const char* want;
    };
    const Case cases[] = {
        {"a blank line between", "[x]\nk = 1\n\n# about y\n\n[y]\nv = 1\n\n[x.b]\nm = 2\n", false,
         "[x]\nk = 1\n\n[x.b]\nm = 2\n"},
        {"a blank line between, kept", "[x]\nk = 1\n\n# about y\n\n[y]\nv = 1\n\n[x.b]\nm = 2\n", true,
         "[x]\nk = 1\n\n# about y\n\n[x.b]\nm = 2\n"},
        {"right above", "[x]\nk = 1\n\n# about y\n[y]\nv = 1\n\n[z]\n", false, "[x]\nk = 1\n\n[z]\n"},
        {"CRLF, two comment blocks", "[x]\r\nk = 1\r\n\r\n# one\r\n\r\n# two\r\n[y]\r\n[z]\r\n", false,
         "[x]\r\nk = 1\r\n\r\n[z]\r\n"},
        {"the last table leaves no closing comment", "a = 1\n\n# about y\n\n[y]\nv = 1\n", false, "a = 1\n"},
        {"the file's banner above the first table stays", "# banner\n\n[y]\nv = 1\n\n[z]\n", false,
         "# banner\n\n[z]\n"},
        {"below the banner, the first table's own comment goes", "# banner\n\n# about y\n\n[y]\nv = 1\n\n[z]\n", false,
         "# banner\n\n[z]\n"},
        {"a commented-out key closing the table above stays", "[x]\nk = 1\n# k2 = 2\n\n[y]\nv = 1\n\n[z]\n", false,
         "[x]\nk = 1\n# k2 = 2\n\n[z]\n"},
        {"it closes the file when the last table goes", "a = 1\r\n# b = 2\r\n\r\n\r\n[y]\r\nv = 1\r\n", false,
         "a = 1\r\n# b = 2\r\n"},
        {"the comment block after it is the table's", "[x]\nk = 1\n# k2 = 2\n\n# about y\n[y]\nv = 1\n", false,
         "[x]\nk = 1\n# k2 = 2\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto doc = parse(c.text);
        auto removed = c.keep_comments ? doc.root().remove_keeping_comments("y") : doc.root().remove("y");
        ASSERT_TRUE(removed);
        EXPECT_EQ(render_checked(doc), c.want);
    }
    // An element of an array of tables is a table under its own header too.
    auto doc = parse("[[s]]\nn = 1\n\n# second\n\n[[s]]\nn = 2\n\n[t]\n");
    ASSERT_TRUE(doc.root().remove_array_element("s", 1));
    EXPECT_EQ(render_checked(doc), "[[s]]\nn = 1\n\n[t]\n");

    // A table copied from a text leaves the comment lines closing the entry above it behind.
    auto from = parse("[x]\nk = 1\n# k2 = 2\n\n# about y\n[y]\nv = 1\n");
    auto into = parse("a = 1\n");
    ASSERT_TRUE(into.root().insert("y", *from.root().copy("y")));
    EXPECT_EQ(render_checked(into), "a = 1\n\n# about y\n[y]\nv = 1\n");
}

TEST(TomlEdit, ATableAddedAfterTheClosingCommentsAndRemovedLeavesTheTextAsItWas) {
    for (const char* text : {"a = 1\n# b = 2\n", "[t]\nx = 1\n# y = 2", "a = 1\r\n\r\n# the end\r\n",
                             "a = 1\n# b = 2\n\n# the end\n\n", "[t]\nx = 1\n#\n\n"}) {
        SCOPED_TRACE(text);
        auto doc = parse(text);
        auto added = parse("[[hooks]]\ncommand = \"a\"\n");
        ASSERT_TRUE(doc.root().insert("hooks", *added.root().copy("hooks")));
        auto reread = parse(render_checked(doc));
        ASSERT_TRUE(reread.root().remove("hooks"));
        EXPECT_EQ(render_checked(reread), text);
    }
    // In front of a header, the new table goes below the lines closing the table above.
    const char* text = "[t]\nx = 1\n# y = 2\n\n[u]\nz = 1\n";
    auto doc = parse(text);
    auto added = parse("[s]\nk = 1\n");
    ASSERT_TRUE(doc.root().insert_placed("s", *added.root().copy("s"), "t"));
    EXPECT_EQ(render_checked(doc), "[t]\nx = 1\n# y = 2\n\n[s]\nk = 1\n\n[u]\nz = 1\n");
    auto reread = parse(render_checked(doc));
    ASSERT_TRUE(reread.root().remove("s"));
    EXPECT_EQ(render_checked(reread), text);

    // In front of a header written with no blank line above, a table with comment lines of
    // its own goes in so too: the blank line above its comment would stay when it goes.
    const char* tight = "[t]\n[t.a]\nk = 1\n# about u\n[u]\n";
    auto into = parse(tight);
    auto commented = parse("x = 1\n\n# about b\n[b]\nk = 2\n");
    ASSERT_TRUE(into.root().table("t")->insert("b", *commented.root().copy("b")));
    EXPECT_EQ(render_checked(into), "[t]\n[t.a]\nk = 1\n# about b\n[t.b]\nk = 2\n# about u\n[u]\n");
    auto back = parse(render_checked(into));
    ASSERT_TRUE(back.root().table("t")->remove("b"));
    EXPECT_EQ(render_checked(back), tight);
}

TEST(TomlEdit, TakeOutAndPutBackRestoresTheText) {
    auto doc = parse(k_config);
    auto root = doc.root();
    auto mcp = root.remove("mcp_servers");
    ASSERT_TRUE(mcp);
    ASSERT_TRUE(root.insert("mcp_servers", *mcp));
    auto text = render_checked(doc);
    EXPECT_NE(text.find("[mcp_servers.docs]\ncommand = \"npx\"\nargs = [\n  \"-y\",   # quiet\n  \"docs-mcp\",\n]\n\n"
                        "[mcp_servers.docs.env]\nTOKEN_FILE = \"~/.docs\"\n"),
              std::string::npos)
        << "the sub-tree comes back with its formatting:\n"
        << text;
    auto again = parse(text);
    EXPECT_TRUE(again.root().table("mcp_servers")->table("docs")->table("env"));
}

TEST(TomlEdit, DeepCopyIntoAnotherDocumentRebuildsHeaders) {
    auto src = parse(k_config);
    auto dst = parse("model = \"x\"\n");
    auto item = src.root().table("mcp_servers")->copy("docs");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->render_table(),
              "command = \"npx\"\nargs = [\n  \"-y\",   # quiet\n  \"docs-mcp\",\n]\n\n[env]\nTOKEN_FILE = \"~/.docs\"\n")
        << "a table alone is a document of its own";
    auto servers = dst.root().table_mut_or_insert("mcp_servers");
    ASSERT_TRUE(servers);
    ASSERT_TRUE(servers->insert("copied", *item));
    EXPECT_EQ(render_checked(dst),
              "model = \"x\"\n\n[mcp_servers.copied]\ncommand = \"npx\"\nargs = [\n  \"-y\",   # quiet\n  \"docs-mcp\",\n]\n\n"
              "[mcp_servers.copied.env]\nTOKEN_FILE = \"~/.docs\"\n");
    EXPECT_EQ(src.render(), k_config) << "copying leaves the source alone";

    // A dotted-key table copied elsewhere becomes a table with its own header.
    auto dotted = src.root().table("model_providers")->copy("dotted");
    ASSERT_TRUE(dotted);
    ASSERT_TRUE(dst.root().table_mut_or_insert("model_providers")->insert("d2", *dotted));
    auto text = render_checked(dst);
    EXPECT_NE(text.find("[model_providers.d2]\nbase_url = \"https://dotted.example/v1\"\nname = \"Dotted\"\n"),
              std::string::npos)
        << text;

    // Arrays of tables copy element by element.
    auto entries = src.root().table("skills")->copy("entries");
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->kind(), ItemKind::ArrayOfTables);
    ASSERT_TRUE(dst.root().insert("entries", *entries));
    auto back = parse(render_checked(dst));
    EXPECT_EQ(back.root().array_of_tables_size("entries"), 2u);
}

TEST(TomlEdit, RenameRewritesSubTableHeadersInPlace) {
    auto doc = parse(k_config);
    auto servers = *doc.root().table("mcp_servers");
    auto before = doc.render();
    ASSERT_TRUE(servers.rename("docs", "docs two"));
    auto d = diff(before, render_checked(doc));
    EXPECT_EQ(d.added, (V{"[mcp_servers.\"docs two\"]\n", "command = \"npx\"\n", "args = [\n", "  \"-y\",   # quiet\n",
                          "  \"docs-mcp\",\n", "]\n", "\n", "[mcp_servers.\"docs two\".env]\n"}));
    EXPECT_FALSE(servers.rename("missing", "x"));
    auto providers = *doc.root().table("model_providers");
    ASSERT_TRUE(providers.rename("dotted", "d"));
    EXPECT_NE(doc.render().find("model_providers.d.base_url = "), std::string::npos);
    EXPECT_FALSE(providers.rename("d", "tessalo")) << "an existing key is never overwritten";
}

TEST(TomlEdit, ArrayElementsAndArrayOfTablesElementsAreRemovedInPlace) {
    auto doc = parse(k_config);
    auto docs = *doc.root().table("mcp_servers")->table("docs");
    ASSERT_TRUE(docs.remove_array_element("args", 0));
    EXPECT_NE(doc.render().find("args = [\n  \"docs-mcp\",\n]\n"), std::string::npos) << doc.render();
    auto skills = *doc.root().table("skills");
    ASSERT_TRUE(skills.remove_array_element("entries", 0));
    ASSERT_EQ(skills.array_of_tables_size("entries"), 1u);
    EXPECT_EQ(skills.element("entries", 0)->get_string("name"), "second");
    render_checked(doc);

    auto inline_doc = parse("a = [1, 2, 3]\nb = [ 1 ]\n");
    inline_doc.root().remove_array_element("a", 2);
    inline_doc.root().remove_array_element("a", 0);
    inline_doc.root().remove_array_element("b", 0);
    EXPECT_EQ(render_checked(inline_doc), "a = [2]\nb = []\n");
}

TEST(TomlEdit, InlineTablesShareTheTableApi) {
    auto doc = parse("h = { a = 1, b.c = 2 }\n");
    auto h = *doc.root().table("h");
    EXPECT_TRUE(h.is_inline());
    EXPECT_EQ(h.keys(), (V{"a", "b"}));
    h.set("a", Value::integer(5));
    h.set("z", Value::string("new"));
    EXPECT_EQ(render_checked(doc), "h = { a = 5, b.c = 2, z = \"new\" }\n");
    h.remove("b");
    EXPECT_EQ(render_checked(doc), "h = { a = 5, z = \"new\" }\n");
    h.rename("z", "y y");
    EXPECT_EQ(render_checked(doc), "h = { a = 5, \"y y\" = \"new\" }\n");
    h.remove("a");
    h.remove("y y");
    EXPECT_EQ(render_checked(doc), "h = {}\n");
}

TEST(TomlEdit, NewKeysAndStringsAreQuotedAndEscaped) {
    auto doc = parse("");
    auto root = doc.root();
    auto projects = root.table_mut_or_insert("projects");
    ASSERT_TRUE(projects);
    auto p = projects->table_mut_or_insert("/home/dev/新项目");
    ASSERT_TRUE(p);
    p->set("trust_level", Value::string("trusted"));
    auto plugin = root.table_mut_or_insert("plugins")->table_mut_or_insert("x@y");
    ASSERT_TRUE(plugin);
    plugin->set("enabled", Value::boolean(true));
    root.set("weird", Value::string("a \"quote\" \\ back\nline\ttab\x01"));
    root.set("ratio", Value::floating(0.5));
    root.set("arr", Value::array().push(Value::integer(1)).push(Value::string("two")));
    root.set("tbl", Value::inline_table().set("k", Value::boolean(false)));
    auto text = render_checked(doc);
    EXPECT_EQ(text,
              "weird = \"a \\\"quote\\\" \\\\ back\\nline\\ttab\\u0001\"\nratio = 0.5\narr = [1, \"two\"]\n"
              "tbl = { k = false }\n[projects.\"/home/dev/新项目\"]\ntrust_level = \"trusted\"\n\n"
              "[plugins.\"x@y\"]\nenabled = true\n");
    auto again = parse(text);
    EXPECT_EQ(again.root().get_string("weird"), "a \"quote\" \\ back\nline\ttab\x01");
    EXPECT_EQ(again.root().table("projects")->keys(), V{"/home/dev/新项目"});
}

TEST(TomlEdit, SemanticEqualityIgnoresFormatting) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    const Case cases[] = {
        {"\"abc\"", "'abc'", true},
        {"\"a\\u0062c\"", "\"abc\"", true},
        {"1_000", "1000", true},
        {"0x10", "16", true},
        {"1", "1.0", false},
        {"nan", "nan", true},
        {"[1, 2]", "[ 1,\n 2, ]", true},
        {"[1, 2]", "[2, 1]", false},
        {"{ a = 1, b.c = 2 }", "{ b = { c = 2 }, a = 1 }", true},
        {"{ a = 1 }", "{ a = 1, b = 2 }", false},
        {"1979-05-27T07:32:00Z", "1979-05-27 07:32:00z", true},
        {"true", "\"true\"", false},
    };
    for (const auto& c : cases) {
        auto a = Value::parse(c.a);
        auto b = Value::parse(c.b);
        ASSERT_TRUE(a && b) << c.a << " / " << c.b;
        EXPECT_EQ(semantically_equal(*a, *b), c.equal) << c.a << " vs " << c.b;
    }
}

TEST(TomlEdit, SetReplacesATableByAValueAndKeepsTheRestValid) {
    auto doc = parse(k_config);
    auto root = doc.root();
    root.set("desktop", Value::string("flat"));
    root.set("model_providers", Value::inline_table());
    auto text = render_checked(doc);
    EXPECT_EQ(text.find("[desktop]"), std::string::npos);
    EXPECT_EQ(text.find("model_providers.dotted"), std::string::npos);
    EXPECT_EQ(doc.root().get_string("desktop"), "flat");
    EXPECT_TRUE(doc.root().is_inline_table("model_providers"));
}

TEST(TomlEdit, ValuesChangingKindInPlaceAndCopiesReadAfterEdits) {
    auto doc = parse("a = 1\nb = { x = 1 }\n[t]\nc = \"s\"\n");
    auto root = doc.root();
    ASSERT_TRUE(root.is_table("t"));  // the tree is read before the edits
    Document copy = doc;               // and shared with a copy
    root.set("a", Value::string("two"));
    root.set("b", Value::integer(3));
    doc.root().table("t")->set("c", Value::inline_table().set("y", Value::boolean(true)));
    EXPECT_EQ(render_checked(doc), "a = \"two\"\nb = 3\n[t]\nc = { y = true }\n");
    EXPECT_EQ(root.get_string("a"), "two");
    EXPECT_EQ(root.kind("b"), ItemKind::Value);
    EXPECT_EQ(root.table("t")->table("c")->keys(), (V{"y"}));
    root.set("a", Value::inline_table().set("z", Value::integer(1)));
    EXPECT_EQ(root.table("a")->get_integer("z"), 1);
    root.table("t")->set("c", Value::integer(4));
    EXPECT_EQ(root.table("t")->kind("c"), ItemKind::Value);

    EXPECT_EQ(render_checked(copy), "a = 1\nb = { x = 1 }\n[t]\nc = \"s\"\n") << "a copy keeps its own entries";
    copy.root().set("a", Value::integer(9));
    EXPECT_EQ(copy.root().get_integer("a"), 9);
    EXPECT_EQ(copy.root().table("b")->get_integer("x"), 1);
    EXPECT_EQ(doc.root().table("a")->get_integer("z"), 1);
}

TEST(TomlEdit, EditsAtTheEndOfTextsWithoutFinalNewline) {
    // The text goes on ending without a line ending, and ends so again when what was added
    // there goes.
    auto doc = parse("a = 1");
    doc.root().set("b", Value::integer(2));
    EXPECT_EQ(render_checked(doc), "a = 1\nb = 2");
    ASSERT_TRUE(doc.root().remove("b"));
    EXPECT_EQ(render_checked(doc), "a = 1");
    auto commented = parse("[t]\nx = 1\n# closing remark");
    commented.root().table_mut_or_insert("u")->set("y", Value::integer(2));
    EXPECT_EQ(render_checked(commented), "[t]\nx = 1\n# closing remark\n\n[u]\ny = 2");
    ASSERT_TRUE(commented.root().remove("u"));
    EXPECT_EQ(render_checked(commented), "[t]\nx = 1\n# closing remark");
}

TEST(TomlEdit, LocaleDoesNotChangeNumbers) {
    (void)g_locale_applied;
    auto doc = parse("f = 3.25\ni = 1_000\n");
    EXPECT_EQ(doc.root().value("f")->as_float(), 3.25);
    doc.root().set("g", Value::floating(2.5));
    EXPECT_EQ(doc.render(), "f = 3.25\ni = 1_000\ng = 2.5\n");
}


/// Everything a reader can see of a table, depth first: key order, kinds, values, elements.
void describe(const TableRef& t, const std::string& at, std::string& out) {
    for (const auto& key : t.keys()) {
        const auto kind = t.kind(key);
        out += at + "." + key + " kind " + std::to_string(static_cast<int>(kind));
        if (auto v = t.value(key)) out += " = " + v->to_toml();
        out += "\n";
        if (kind == ItemKind::Table || kind == ItemKind::InlineTable) describe(*t.table(key), at + "." + key, out);
        if (kind == ItemKind::ArrayOfTables) {
            for (std::size_t i = 0; i < t.array_of_tables_size(key); ++i)
                describe(*t.element(key, i), at + "." + key + "[" + std::to_string(i) + "]", out);
        }
    }
}

std::string describe(Document& doc) {
    std::string out;
    describe(doc.root(), "", out);
    return out;
}

using Edit = std::function<void(Document&)>;

struct EditsCase {
    const char* what;
    std::string text;
    std::vector<Edit> edits;
};

TableRef table_at(Document& d, const std::vector<std::string>& path) {
    auto t = d.root();
    for (const auto& p : path) t = t.table(p).value();
    return t;
}

Edit set(std::vector<std::string> path, std::string key, std::int64_t v) {
    return [=](Document& d) { table_at(d, path).set(key, Value::integer(v)); };
}

Edit table(std::vector<std::string> path, std::string key) {
    return [=](Document& d) { table_at(d, path).table_mut_or_insert(key)->set("k", Value::string("v")); };
}

Edit empty(std::vector<std::string> path, std::string key) {
    return [=](Document& d) { (void)table_at(d, path).table_mut_or_insert(key); };
}

Edit remove(std::vector<std::string> path, std::string key) {
    return [=](Document& d) { EXPECT_TRUE(table_at(d, path).remove(key)) << key; };
}

/// After every edit the document must read, and take the next edit, exactly as the same text
/// freshly parsed (whose index is built from scratch) does.
void expect_as_on_a_rebuilt_index(const std::vector<EditsCase>& cases) {
    for (const auto& c : cases) {
        auto doc = parse(c.text);
        (void)describe(doc);  // the index exists before the first edit, so the edits update it
        for (std::size_t i = 0; i < c.edits.size(); ++i) {
            auto fresh = parse(doc.render());
            c.edits[i](doc);
            c.edits[i](fresh);
            EXPECT_EQ(doc.render(), fresh.render()) << c.what << ", edit " << i << ": placed as on a rebuilt index";
            EXPECT_EQ(describe(doc), describe(fresh)) << c.what << ", edit " << i << ": read as on a rebuilt index";
            EXPECT_TRUE(toml_edit::validate(doc.render())) << c.what << ", edit " << i;
        }
    }
}

// Edits that add entries update the document's index in place instead of rebuilding it.
TEST(TomlEdit, AddingEditsKeepTheIndexAsARebuildWouldHaveIt) {
    const std::string layered = "top = 1\n\n[a.b]\nx = 1\n\n[a]\ny = 2\n\n[[srv]]\nname = \"one\"\n\n[srv.env]\nK = 1\n\n"
                                "[[srv]]\nname = \"two\"\n\n[z]\nq.r = 1\nw = { i = 1 }\n";
    auto in_element = [](std::string key, std::size_t i, std::string name) -> Edit {
        return [=](Document& d) { d.root().element(key, i)->set(name, Value::boolean(true)); };
    };
    const std::vector<EditsCase> cases{
        {"keys at the root, then into tables in turn", k_config,
         {set({}, "added_one", 1), set({}, "added_two", 2), set({"model_providers", "tessalo"}, "extra", 3),
          set({"projects", "/home/dev/work"}, "note", 4), set({}, "added_three", 5)}},
        {"new tables between existing ones and at the end", k_config,
         {table({"model_providers"}, "fresh"), table({}, "brand_new"), table({"projects"}, "/tmp/new"),
          set({"model_providers", "fresh"}, "n", 1), table({"model_providers", "fresh"}, "inner")}},
        {"a table whose header comes after its sub-table's", layered,
         {set({"a"}, "after_y", 1), set({"a", "b"}, "after_x", 2), table({"a"}, "c"), set({}, "top2", 3)}},
        {"elements of an array of tables and their sub-tables", layered,
         {in_element("srv", 0, "first"), in_element("srv", 1, "second"),
          [](Document& d) { d.root().element("srv", 0)->table("env")->set("L", Value::integer(2)); },
          [](Document& d) { d.root().element("srv", 0)->table_mut_or_insert("more")->set("m", Value::integer(1)); }}},
        {"dotted-key and inline tables", layered,
         {set({"z", "q"}, "s", 2), set({"z"}, "v", 3), set({"z", "w"}, "j", 4), table({"z"}, "sub")}},
        {"implicit tables get a header first", layered,
         {[](Document& d) { d.root().table("a")->table("b")->set("x2", Value::integer(1)); }, table({}, "a2"),
          [](Document& d) { d.root().table_mut_or_insert("p")->table_mut_or_insert("q")->set("r", Value::integer(1)); },
          set({"p"}, "own", 2)}},
        {"an empty document", "", {set({}, "a", 1), table({}, "t"), set({}, "b", 2), set({"t"}, "c", 3)}},
        // An empty table made by one edit and a sub-table added by the next: the text must
        // not depend on whether it was read again in between (the sub-table's header takes
        // the empty header's place either way; a commented empty header stays).
        {"an empty table, then a sub-table of it, in a CRLF text with a byte-order mark",
         "\xEF\xBB\xBF" + with_crlf(k_config + "\n[kept]  # mine\n"),
         {empty({}, "fresh_parent"), table({"fresh_parent"}, "child"), empty({"model_providers"}, "later"),
          table({"model_providers", "later"}, "inner"), table({"kept"}, "child")}},
    };
    expect_as_on_a_rebuilt_index(cases);
}

// A long text growing in its middle, as a write adding MCP servers in front of the projects
// makes it: the index names entries by their slots' ids, which the entries below an insert
// keep while they move, and so does the drop of removed slots; nodes that come to name later
// entries (a removal hands an implicit table to its next table) keep their place among their
// siblings. The edits go in one after another, then back up the text and down again, so that
// the room the slots keep for new ones moves both ways.
TEST(TomlEdit, InsertsInTheMiddleOfALongTextKeepTheIndexAsARebuildWouldHaveIt) {
    std::string text = "model = \"m\"\n\n";
    for (int i = 0; i < 60; ++i) {
        const std::string n = std::to_string(i);
        text += "[mcp_servers.s" + n + "]\ncommand = \"npx\"\nargs = [\"-y\", \"s" + n + "\"]\n\n[mcp_servers.s" + n +
                ".env]\nK = \"" + n + "\"\n\n";
    }
    for (int i = 0; i < 40; ++i) text += "[projects.\"/p/" + std::to_string(i) + "\"]\ntrust_level = \"trusted\"\n\n";
    text += "[tail]\nx.y.z = 1\nw = { i = 1, j.k = 2 }\n";
    auto server = [](std::string name, std::string after) -> Edit {
        return [=](Document& d) {
            auto src = Document::parse("[" + name + "]\ncommand = \"new\"\n\n[" + name + ".env]\nT = 1\n").value();
            ASSERT_TRUE(d.root().table("mcp_servers")->insert_placed(name, *src.root().copy(name), after)) << name;
        };
    };
    auto root_table = [](std::string name, std::string after) -> Edit {
        return [=](Document& d) {
            auto src = Document::parse("[" + name + "]\nk = 1\n\n[" + name + ".sub]\nj = 2\n").value();
            ASSERT_TRUE(d.root().insert_placed(name, *src.root().copy(name), after)) << name;
        };
    };
    // The server's `args` goes, a new key goes in after its `command`.
    auto swap = [](std::string name) -> Edit {
        return [=](Document& d) {
            auto t = d.root().table("mcp_servers")->table(name).value();
            t.set_placed("b", Value::integer(1), "command");
            EXPECT_TRUE(t.remove("args")) << name;
        };
    };
    const std::vector<EditsCase> cases{
        {"servers added one after another below the existing ones, the entries below them read and edited",
         text,
         {server("n0", "s59"), server("n1", "n0"), server("n2", "n1"), set({"projects", "/p/39"}, "note", 1),
          set({"tail", "x", "y"}, "z2", 2), set({"tail", "w", "j"}, "k2", 3), server("n3", "n2"),
          set({"projects", "/p/0"}, "note", 4), table({}, "after_all")}},
        {"servers added between removals, in front of the first server and at the end", text,
         {remove({"projects"}, "/p/0"), server("n0", "s59"), remove({"mcp_servers"}, "s3"), server("n1", "s2"),
          server("n2", ""), remove({"projects"}, "/p/1"), set({"projects", "/p/2"}, "note", 1), server("n3", "n0"),
          remove({"tail", "x"}, "y"), set({"tail"}, "v", 5), server("n4", "n3")}},
        {"a key swapped for another in server after server, then far above and below", text,
         {swap("s0"), swap("s1"), swap("s2"), swap("s40"), swap("s7"), remove({"projects"}, "/p/30"), swap("s8"),
          remove({"projects"}, "/p/3"), remove({"mcp_servers"}, "s50"), swap("s51"), swap("s5")}},
        {"root tables put in front of later ones one after another, then in front of the first", text,
         {root_table("t0", "mcp_servers"), root_table("t1", "t0"), root_table("t2", "t1"), root_table("u0", ""),
          root_table("u1", "u0"), root_table("t3", "t2"), remove({}, "t1"), root_table("t4", "t3"), swap("s9"),
          root_table("v0", "projects")}},
    };
    expect_as_on_a_rebuilt_index(cases);
}

// Removals leave the removed entries' slots behind and update the index in place (or drop it
// where what is left changes form); the next edit that works by position drops the slots.
TEST(TomlEdit, RemovalsKeepTheIndexAsARebuildWouldHaveIt) {
    const std::string keys = "# settings\n\na = 1\nb = 2 # two\n\n# about c\nc = 3\n\n[t]\nx = 1\n";
    const std::string implicit = "# projects\n\n[p.a]\nx = 1\n\n[p.b]\ny = 2\n\n# c\n[p.c]\n\n[q]\nz = 3\n";
    const std::string dotted = "d.x = 1\nd.y = 2\nd.z.w = 3\ne = 1\n\n[f]\napple.color = 1\napple.taste.sweet = true\n\n"
                               "[f.apple.texture]\nsmooth = true\n";
    const std::string elements = "[[s]]\nn = 1\n\n[s.env]\nK = 1\n\n[[s]]\nn = 2\n\n[[s]]\nn = 3\n\n[t]\nx = 1\n";
    auto remove_element = [](std::string key, std::size_t i) -> Edit {
        return [=](Document& d) { EXPECT_TRUE(d.root().remove_array_element(key, i)) << key << "[" << i << "]"; };
    };
    const std::vector<EditsCase> cases{
        {"root keys first to last, with adds between", keys,
         {remove({}, "a"), remove({}, "b"), set({}, "d", 4), remove({}, "c"), remove({}, "d"), set({}, "e", 5)}},
        {"root keys last to first, then the table", keys,
         {remove({}, "c"), remove({}, "b"), remove({}, "a"), remove({}, "t"), set({}, "e", 5), table({}, "u")}},
        {"tables of an implicit table, until it goes", implicit,
         {remove({"p"}, "a"), remove({"p"}, "b"), table({"p"}, "d"), remove({"p"}, "c"), remove({"p"}, "d"),
          table({}, "p"), set({"p"}, "k", 1)}},
        {"an implicit table now first written after the table next to it", "[p.a]\n[o]\nx = 1\n[p.b]\n",
         {remove({"p"}, "a"), set({"p", "b"}, "y", 2), remove({"p"}, "b"), set({}, "p", 1)}},
        {"keys of dotted-key tables, until they go or a header writes them first", dotted,
         {remove({"d"}, "x"), set({"d"}, "v", 4), remove({"d"}, "y"), remove({"d", "z"}, "w"), remove({"d"}, "v"),
          set({}, "d", 5), remove({"f", "apple"}, "color"), set({"f", "apple"}, "seed", 1),
          remove({"f", "apple"}, "taste"), remove({"f", "apple"}, "seed"), set({"f", "apple", "texture"}, "k", 1)}},
        {"a table whose keys went before it", "[a]\nk1 = 1\n\n# about k2\n\nk2 = 2\n\n[b]\ny = 1\n",
         {remove({"a"}, "k1"), remove({}, "a"), set({"b"}, "z", 2)}},
        {"a table whose header comes after its sub-table's", "[a.b]\nx = 1\n\n[a]\ny = 2\n\n[c]\n",
         {remove({"a"}, "b"), set({"a"}, "z", 3), remove({"a"}, "y"), table({"a"}, "b"), remove({}, "a")}},
        {"elements of an array of tables, until it goes", elements,
         {remove_element("s", 0), [](Document& d) { d.root().element("s", 0)->set("m", Value::integer(1)); },
          remove_element("s", 1), remove_element("s", 0), set({"t"}, "y", 2), table({}, "s")}},
        {"values and tables replaced after removals", keys + "[u]\nw = { i = 1, j.k = 2 }\n",
         {remove({}, "b"), set({}, "t", 9), remove({"u", "w"}, "i"), remove({}, "a"), table({}, "c"),
          [](Document& d) { ASSERT_TRUE(d.root().insert("v", *d.root().copy("u"))); }, remove({}, "u")}},
        {"a copy shares the index, and each goes on alone", keys,
         {remove({}, "a"),
          [](Document& d) {
              Document copy = d;
              EXPECT_TRUE(copy.root().remove("b"));
              EXPECT_TRUE(d.root().remove("b"));
              EXPECT_EQ(copy.render(), d.render());
              EXPECT_TRUE(copy.root().remove("c"));
              EXPECT_EQ(describe(copy), ".t kind 3\n.t.x kind 1 = 1\n") << "the copy has only its own removals";
          },
          [](Document& d) {
              Document copy = d;
              d.root().set("g", Value::integer(7));  // drops the gone slots the copy still has
              auto again = parse(copy.render());
              EXPECT_EQ(describe(copy), describe(again)) << "the copy reads as its text";
          },
          set({}, "f", 6)}},
        {"a table taken from a document with removals", keys,
         {[](Document& d) {
             auto from = parse("a = 1\nb = 2\n\n[s]\nc = 3\n");
             (void)describe(from);
             EXPECT_TRUE(from.root().remove("a"));
             ASSERT_TRUE(d.root().insert("moved", Item::from_table(std::move(from))));
         },
          remove({"moved"}, "b"), set({"moved"}, "n", 1)}},
    };
    expect_as_on_a_rebuilt_index(cases);
}

}  // namespace

namespace {

// Keys added to a table go in that table's own form, and placed inserts land where asked;
// each result reads back as the data the edit meant.
TEST(TomlEdit, AddsInEachTablesOwnFormAndPlaces) {
    struct Case {
        const char* name;
        std::string text;
        std::function<void(TableRef)> edit;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"a dotted group stays dotted", "tui.a = 1\n\n[x]\ny = 2\n",
         [](TableRef r) { ASSERT_TRUE(r.table("tui")->set_dotted({"theme", "name"}, Value::string("dark"))); },
         "tui.a = 1\ntui.theme.name = \"dark\"\n\n[x]\ny = 2\n"},
        {"an inline table takes a dotted key inline", "tui = { a = 1 }\n",
         [](TableRef r) { ASSERT_TRUE(r.table("tui")->set_dotted({"theme", "name"}, Value::string("dark"))); },
         "tui = { a = 1, theme.name = \"dark\" }\n"},
        {"a key placed first stays below the opening comment", "# mine\n\na = 1\n",
         [](TableRef r) { r.set_placed("b", Value::integer(2), ""); }, "# mine\n\nb = 2\na = 1\n"},
        {"a key placed after another, above a table with a blank line between", "a = 1\nc = 3\n[t]\nx = 1\n",
         [](TableRef r) {
             r.set_placed("b", Value::integer(2), "a");
             r.set_placed("d", Value::integer(4), "c");
         },
         "a = 1\nb = 2\nc = 3\nd = 4\n\n[t]\nx = 1\n"},
        {"a key back in its table, above its sub-table right below, adds no blank line",
         "[s.x]\n[s.x.env]\nK = \"v\"\n[s.y]\na = 1\n[[s.y.h]]\n",
         [](TableRef r) {
             r.table("s")->table("x")->set_placed("command", Value::string("c"), "");
             r.table("s")->table("y")->set_placed("b", Value::integer(2), "a");
         },
         "[s.x]\ncommand = \"c\"\n[s.x.env]\nK = \"v\"\n[s.y]\na = 1\nb = 2\n[[s.y.h]]\n"},
        {"a new table in front of a header written right below the lines above goes in so too",
         "[s.x]\nc = 1\n[o]\n\n[p.x]\nc = 1\n\n[q]\n",
         [](TableRef r) {
             ASSERT_TRUE(r.table("s")->table_mut_or_insert("y"));
             ASSERT_TRUE(r.table("p")->table_mut_or_insert("y"));
         },
         "[s.x]\nc = 1\n[s.y]\n[o]\n\n[p.x]\nc = 1\n\n[p.y]\n\n[q]\n"},
        {"a first root key in a file of tables only goes above the opening comment's table",
         "# mine\n\n[t]\nx = 1\n", [](TableRef r) { r.set_placed("a", Value::integer(1), ""); },
         "# mine\n\na = 1\n\n[t]\nx = 1\n"},
        {"a first root key set in a file of tables only goes below the opening comment too",
         "# mine\n\n[t]\nx = 1\n", [](TableRef r) { r.set("a", Value::integer(1)); }, "# mine\n\na = 1\n[t]\nx = 1\n"},
        {"and the first table's own comment stays with it", "# mine\n\n# about t\n\n[t]\nx = 1\n",
         [](TableRef r) { r.set("a", Value::integer(1)); }, "# mine\n\na = 1\n# about t\n\n[t]\nx = 1\n"},
        {"a value replacing the first table goes below the opening comment",
         "# mine\n\n[t]\nx = 1\n\n[u]\ny = 2\n", [](TableRef r) { r.set("t", Value::integer(1)); },
         "# mine\n\nt = 1\n[u]\ny = 2\n"},
        {"a table replaced keeps the comment lines closing it right below",
         "[t]\nb = 1\n\n[t.a]\nk = 1\n# k2 = 2\n\n[u.y]\nc = 2\n",
         [](TableRef r) {
             auto src = Document::parse("[n]\nz = 1\n").value();
             ASSERT_TRUE(r.table("t")->insert("a", *src.root().copy("n")));
         },
         "[t]\nb = 1\n\n[t.a]\nz = 1\n# k2 = 2\n\n[u.y]\nc = 2\n"},
        {"and at the text's end, without a line ending", "[t]\nb = 1\n\n[t.a]\nk = 1\n# k2 = 2",
         [](TableRef r) {
             auto src = Document::parse("[n]\nz = 1\n").value();
             ASSERT_TRUE(r.table("t")->insert("a", *src.root().copy("n")));
         },
         "[t]\nb = 1\n\n[t.a]\nz = 1\n# k2 = 2"},
        {"and a value replacing a table keeps them right below the value",
         "[t]\nb = 1\n\n[t.a]\nk = 1\n# k2 = 2\n\n[u.y]\nc = 2\n[v]\n[v.a]\nk = 1\n# off\n\n[w]\n",
         [](TableRef r) {
             r.table("t")->set("a", Value::integer(5));
             r.table("v")->set_placed("a", Value::integer(6), "");
         },
         "[t]\nb = 1\na = 5\n# k2 = 2\n\n[u.y]\nc = 2\n[v]\na = 6\n# off\n\n[w]\n"},
        {"an empty header a new sub-table takes the place of keeps them below", "a = 1\n\n[p]\n# k = 1\n\n[q]\n",
         [](TableRef r) { ASSERT_TRUE(r.table("p")->table_mut_or_insert("m")); }, "a = 1\n\n[p.m]\n# k = 1\n\n[q]\n"},
        {"a table placed in front of the first table, or after a given one",
         "a = 1\n\n# first\n[t]\nx = 1\n\n[u]\ny = 2\n",
         [](TableRef r) {
             auto src = Document::parse("[n]\nk = 1\n[m]\nk = 2\n").value();
             ASSERT_TRUE(r.insert_placed("n", *src.root().copy("n"), ""));
             ASSERT_TRUE(r.insert_placed("m", *src.root().copy("m"), "t"));
         },
         "a = 1\n\n[n]\nk = 1\n\n# first\n[t]\nx = 1\n\n[m]\nk = 2\n\n[u]\ny = 2\n"},
        {"a table put first in the text goes below the file's banner, the table's own comment stays its",
         "# banner\n\n# first\n[t]\nx = 1\n",
         [](TableRef r) {
             auto src = Document::parse("[n]\nk = 1\n").value();
             ASSERT_TRUE(r.insert_placed("n", *src.root().copy("n"), ""));
         },
         "# banner\n\n[n]\nk = 1\n\n# first\n[t]\nx = 1\n"},
        {"and so does the header an implicit table is given for a key", "#\r\n\r\n[t.s]\r\nx = 1\r\n",
         [](TableRef r) { r.table("t")->set("k", Value::integer(1)); }, "#\r\n\r\n[t]\r\nk = 1\r\n\r\n[t.s]\r\nx = 1\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto doc = Document::parse(c.text).value();
        c.edit(doc.root());
        const std::string text = doc.render();
        EXPECT_EQ(text, c.expected) << "only the added key's own lines change";
        auto again = Document::parse(text);
        ASSERT_TRUE(again) << again.error().message();
        EXPECT_TRUE(toml_edit::same_data(toml_edit::data_of(*again), toml_edit::data_of(doc)))
            << "the text reads back as the edited document";
    }
}

// One table in three forms is the same data; keys compare unescaped; an array of inline
// tables is an array of tables.
TEST(TomlEdit, DataIsTheSameWhateverTheForm) {
    auto data = [](std::string_view text) {
        auto doc = Document::parse(text).value();
        return toml_edit::data_of(doc);
    };
    const auto header = data("[tui]\na = 1\n[tui.t]\nb = \"x\"\n[projects.\"caf\\u00e9\"]\nk = 1\n[[s]]\nq = 1\n");
    for (const char* other : {"tui.a = 1\ntui.t.b = \"x\"\nprojects.\"café\".k = 1\ns = [{ q = 1 }]\n",
                              "tui = { a = 1, t = { b = 'x' } }\nprojects = { 'café' = { k = 1 } }\n[[s]]\nq = 1\n"})
        EXPECT_TRUE(toml_edit::same_data(header, data(other))) << other;
    const auto changed = data("[tui]\na = 2\n[tui.t]\nb = \"x\"\n[projects.\"café\"]\nk = 1\n[[s]]\nq = 1\n");
    EXPECT_EQ(toml_edit::first_difference(header, changed), (std::vector<std::string>{"tui", "a"}))
        << "the first differing key path is named";
}

}  // namespace
