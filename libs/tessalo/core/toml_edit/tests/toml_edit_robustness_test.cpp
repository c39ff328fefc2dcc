// The editor on texts that stress it: edits that replace a table which held its parent in
// existence, tables defined by headers and dotted keys at once, numbers beyond the range of
// a double, and nesting deep enough to exhaust the stack of a recursive reader.
// ctest runs this program twice, the second time under LC_ALL=tr_TR.UTF-8.

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <functional>
#include <string>

#include "tessalo/base/cat.hpp"
#include "tessalo/core/toml_edit/toml_edit.hpp"

namespace {

using toml_edit::Document;
using toml_edit::Item;
using toml_edit::TableRef;
using toml_edit::Value;

const bool g_locale_applied = [] { return std::setlocale(LC_ALL, "") != nullptr; }();

std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

/// The table at `path` (dotted names, "" for the root).
std::optional<TableRef> table_at(Document& doc, const std::vector<std::string>& path) {
    std::optional<TableRef> t = doc.root();
    for (const auto& step : path) {
        if (!t) return std::nullopt;
        t = t->table(step);
    }
    return t;
}

/// The rendered text passes toml++ and the editor, and the value under `path` + `key` reads back.
void expect_written(Document& doc, const std::vector<std::string>& path, const std::string& key, const Value& want) {
    auto text = doc.render();
    auto strict = toml_edit::validate(text);
    EXPECT_TRUE(strict) << "toml++ refuses the edited text: " << strict.error().full() << "\n" << text;
    auto again = Document::parse(text);
    ASSERT_TRUE(again) << "the editor refuses the edited text: " << again.error().full() << "\n" << text;
    for (Document* d : {&doc, &*again}) {
        auto t = table_at(*d, path);
        ASSERT_TRUE(t) << "the table that was edited is gone:\n" << text;
        auto got = t->value(key);
        ASSERT_TRUE(got) << key << " is missing:\n" << text;
        EXPECT_TRUE(semantically_equal(*got, want)) << got->to_toml() << "\n" << text;
    }
}

TEST(TomlEditRobustness, ReplacingTheTableThatHeldItsParentKeepsTheParentAndTheValue) {
    struct Case {
        const char* name;
        const char* text;
        std::vector<std::string> path;  ///< the table edited
        std::vector<std::string> kept;  ///< a table that must keep its key `e`
    };
    const Case cases[] = {
        {"implicit parent made by a header", "[a.b.c]\n[d]\ne = 1\n", {"a"}, {"d"}},
        {"implicit parent, deeper", "[x.a.b.c.d]\nv = 1\n[d]\ne = 1\n", {"x", "a"}, {"d"}},
        {"dotted parent at the root", "a.b.c = 1\ne = 1\n", {"a"}, {}},
        {"dotted parent in a section", "[x]\na.b.c = 1\n[d]\ne = 1\n", {"x", "a"}, {"d"}},
        {"implicit parent of an element", "[[t]]\n[t.a.b]\nv = 1\n[[t]]\ne = 1\n", {}, {}},
    };
    using Edit = std::function<void(TableRef&)>;
    const std::pair<const char*, Edit> edits[] = {
        {"set", [](TableRef& t) { t.set("b", Value::integer(2)); }},
        {"insert", [](TableRef& t) { ASSERT_TRUE(t.insert("b", Item::from_value(Value::integer(2)))); }},
    };
    for (const auto& c : cases) {
        for (const auto& [edit_name, edit] : edits) {
            SCOPED_TRACE(std::string(c.name) + " / " + edit_name);
            auto doc = Document::parse(c.text);
            ASSERT_TRUE(doc) << doc.error().full();
            std::optional<TableRef> t;
            std::vector<std::string> path = c.path;
            if (std::string_view(c.name).ends_with("element")) {
                t = doc->root().element("t", 0)->table("a");
            } else {
                t = table_at(*doc, c.path);
            }
            ASSERT_TRUE(t && t->is_table("b"));
            edit(*t);
            if (std::string_view(c.name).ends_with("element")) {
                auto text = doc->render();
                auto again = Document::parse(text);
                ASSERT_TRUE(again) << again.error().full() << "\n" << text;
                auto first = again->root().element("t", 0);
                ASSERT_TRUE(first && first->table("a")) << text;
                EXPECT_EQ(first->table("a")->get_integer("b"), 2) << text;
                EXPECT_EQ(again->root().element("t", 1)->get_integer("e"), 1) << text;
                continue;
            }
            expect_written(*doc, path, "b", Value::integer(2));
            auto kept = table_at(*doc, c.kept);
            ASSERT_TRUE(kept);
            EXPECT_EQ(kept->get_integer("e"), 1);
            EXPECT_EQ(doc->render().find("c ="), std::string::npos) << "nothing of the old sub-table stays";
        }
    }
    // A dotted key's table replaced by a new table: the parent stays and holds it.
    auto doc = Document::parse("a.b = 1\n");
    ASSERT_TRUE(doc);
    auto b = doc->root().table("a")->table_mut_or_insert("b");
    ASSERT_TRUE(b) << b.error().full();
    b->set("x", Value::integer(3));
    expect_written(*doc, {"a", "b"}, "x", Value::integer(3));
}

TEST(TomlEditRobustness, KeysOfATableThatDottedKeysExtendAreWrittenDotted) {
    struct Case {
        const char* text;
        std::vector<std::string> path;
        const char* written;  ///< the line the edit adds
    };
    const Case cases[] = {
        {"[mcp_servers.docs.env]\nTOKEN = \"x\"\n[mcp_servers]\ndocs.command = \"npx\"\n", {"mcp_servers", "docs"},
         "docs.enabled = true\n"},
        {"[a.b.c]\nx = 1\n[a]\nb.y = 1\n", {"a", "b"}, "b.enabled = true\n"},
        {"[m.d.e.f]\nx = 1\n[m]\nd.e.g = 1\n", {"m", "d", "e"}, "d.e.enabled = true\n"},
        {"[m.d.e.f]\nx = 1\n[m]\nd.e.g = 1\n", {"m", "d"}, "d.enabled = true\n"},
        {"[p.q.r]\n[p]\nq.s.t = 1\n", {"p", "q", "s"}, "q.s.enabled = true\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto doc = Document::parse(c.text);
        ASSERT_TRUE(doc) << doc.error().full();
        auto t = table_at(*doc, c.path);
        ASSERT_TRUE(t);
        t->set("enabled", Value::boolean(true));
        expect_written(*doc, c.path, "enabled", Value::boolean(true));
        EXPECT_NE(doc->render().find(c.written), std::string::npos) << doc->render();
    }
}

TEST(TomlEditRobustness, ATableCopiedOutRendersValidWhenItsKeysEndTheText) {
    // The table's own keys go first in its copy; the text's last line had no line ending.
    auto doc = Document::parse("[a.b]\nx = 1\n[a]\ny = 2");
    ASSERT_TRUE(doc) << doc.error().full();
    auto item = doc->root().copy("a");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->render_table(), "y = 2\n[b]\nx = 1\n");
    EXPECT_TRUE(toml_edit::validate(item->render_table()));
}

TEST(TomlEditRobustness, UnderflowIsZeroAndOverflowIsRefused) {
    (void)g_locale_applied;
    struct Case {
        std::string text;
        double value;
    };
    const Case cases[] = {
        {"1e-400", 0.0},
        {"-1e-400", -0.0},
        {"+1e-400", 0.0},
        {"0.0000000000000000000000000000000000000000000000001e-300", 0.0},
        {"-9_999e-999", -0.0},
        {"1e-310", 1e-310},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto doc = Document::parse("x = " + c.text + "\n");
        ASSERT_TRUE(doc) << doc.error().full();
        auto v = doc->root().value("x");
        ASSERT_TRUE(v && v->as_float());
        EXPECT_EQ(*v->as_float(), c.value);
        EXPECT_EQ(std::signbit(*v->as_float()), std::signbit(c.value));
        auto single = Value::parse(c.text);
        ASSERT_TRUE(single) << single.error().full();
        EXPECT_EQ(std::signbit(*single->as_float()), std::signbit(c.value));
        EXPECT_EQ(*single->as_float(), c.value);
    }
    for (const char* text : {"1e400", "-1e400", "1.5e309"}) {
        EXPECT_FALSE(Document::parse(std::string("x = ") + text)) << text;
        EXPECT_FALSE(Value::parse(text)) << text;
    }
}

TEST(TomlEditRobustness, DeepNestingAndLongKeysAreRefusedWithAPlace) {
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"arrays", "x = " + repeat("[", 8000)},
        {"closed arrays", "x = " + repeat("[", 8000) + repeat("]", 8000) + "\n"},
        {"inline tables", "x = " + repeat("{ a = ", 8000)},
        {"mixed, after a first line", "ok = 1\nx = " + repeat("[{a=", 4000)},
        {"dotted key", repeat("a.", 40000) + "a = 1\n"},
        {"table header", "[" + repeat("a.", 40000) + "a]\n"},
        {"array of tables header", "[[" + repeat("a.", 40000) + "a]]\n"},
        {"dotted key in an inline table", "x = { " + repeat("a.", 40000) + "a = 1 }\n"},
        {"key just over the limit", repeat("a.", 300) + "a = 1\n"},
        {"nesting just over the limit", "x = " + repeat("[", 300) + repeat("]", 300) + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto doc = Document::parse(c.text);
        ASSERT_FALSE(doc);
        EXPECT_NE(doc.error().full().find("(line "), std::string::npos) << doc.error().full();
        EXPECT_NE(doc.error().full().find(", column "), std::string::npos) << doc.error().full();
        EXPECT_FALSE(toml_edit::validate(c.text));
    }
    // Both readers hand the position over with the text, so callers need not parse it back.
    for (const auto& text : {std::string("a = 1\nb = [1,\n"), std::string("a = 1\n" + repeat("[", 300) + "\n")}) {
        auto doc = Document::parse(text);
        ASSERT_FALSE(doc);
        ASSERT_TRUE(doc.error().position()) << doc.error().full();
        EXPECT_GE(doc.error().position()->line, 2u) << doc.error().full();
        EXPECT_NE(doc.error().full().find(tessalo::cat("(line ", doc.error().position()->line, ", column ",
                                                       doc.error().position()->column, ")")),
                  std::string::npos)
            << "the position carried is the one the text names: " << doc.error().full();
    }
    auto value = Value::parse(repeat("[", 8000));
    ASSERT_FALSE(value);
    EXPECT_NE(value.error().full().find("(line 1, column "), std::string::npos) << value.error().full();
    EXPECT_FALSE(Value::parse(repeat("{a=", 8000)));

    // Depths users write stay readable.
    auto fine = Document::parse("x = " + repeat("[", 100) + repeat("]", 100) + "\n" + repeat("a.", 100) + "a = 1\n");
    EXPECT_TRUE(fine) << fine.error().full();
    EXPECT_TRUE(Value::parse(repeat("[", 100) + repeat("]", 100)));
    // Brackets in strings and comments are not nesting.
    auto quoted = Document::parse("s = \"" + repeat("[", 1000) + "\"\n# " + repeat("{", 1000) + "\nt = '''" +
                                  repeat("[", 1000) + "'''\n");
    EXPECT_TRUE(quoted) << quoted.error().full();
}

TEST(TomlEditRobustness, ATextEndingInsideAStringRightAfterABackslashIsAParseError) {
    // The backslash escapes a character that is not there: every reader must stop at the
    // end of the text and answer the parse error, never step past it.
    for (const std::string text : {"a = \"\\", "\"\\", "a = [\"\"\"\\", "a = { b = \"\\", "ok = 1\r\n[\"\\"}) {
        SCOPED_TRACE(text);
        auto doc = Document::parse(text);
        ASSERT_FALSE(doc) << "no TOML text ends inside a string";
        EXPECT_NE(doc.error().full().find(", column "), std::string::npos)
            << "the editor's parse error names the place: " << doc.error().full();
        EXPECT_FALSE(toml_edit::validate(text));
        EXPECT_FALSE(Value::parse(text.substr(text.find('=') == std::string::npos ? 0 : text.find('=') + 2)));
    }
}

}  // namespace
