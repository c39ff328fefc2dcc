// The toml-test corpus (TOML 1.0 list): every valid file reads, renders back byte for byte
// and holds the values the corpus expects; every invalid file is refused.
// ctest runs this program twice, the second time under LC_ALL=tr_TR.UTF-8.

#include <gtest/gtest.h>

#include "support/shared_data.hpp"

#include <charconv>
#include <clocale>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>

#include "tessalo/core/json/json.hpp"
#include "tessalo/platform/env.hpp"
#include "support/temp_home.hpp"
#include "tessalo/core/toml_edit/detail.hpp"
#include "tessalo/core/toml_edit/toml_edit.hpp"

namespace {

namespace fs = std::filesystem;
using toml_edit::Document;
using toml_edit::ItemKind;
using toml_edit::TableRef;
using toml_edit::Value;
using toml_edit::ValueKind;

// The program takes the locale of its environment, as the manager does under GTK.
const bool g_locale_applied = [] { return std::setlocale(LC_ALL, "") != nullptr; }();

const fs::path& corpus() {
    static const fs::path dir = testsupport::test_data_dir() / "toml-test";
    return dir;
}

std::vector<std::string> listed(std::string_view kind) {
    std::ifstream in(corpus() / "files-toml-1.0.0");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(kind) && line.ends_with(".toml")) out.push_back(line);
    }
    return out;
}

// Invalid texts that toml++ 3.3.0 accepts: none are known. A case added here must say why.
const std::set<std::string> k_known_gaps = {};

double parse_double(std::string s) {
    bool neg = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        neg = s[0] == '-';
        s.erase(0, 1);
    }
    double x = 0;
    if (s == "inf") x = INFINITY;
    else if (s == "nan") x = NAN;
    else std::from_chars(s.data(), s.data() + s.size(), x);
    return neg ? -x : x;
}

bool is_tagged(const json::Value& j) {
    return j.is_object() && j.size() == 2 && j.contains("type") && j.contains("value") && j["type"].is_string() &&
           j["value"].is_string();
}

void expect_value(const Value& v, const json::Value& want, const std::string& where);

void expect_inline(const Value& v, const json::Value& want, const std::string& where) {
    ASSERT_TRUE(v.is_inline_table()) << where;
    auto keys = v.keys();
    ASSERT_EQ(keys.size(), want.size()) << where;
    for (const auto& k : keys) {
        ASSERT_TRUE(want.contains(k)) << where << "." << k;
        auto sub = v.get(k);
        ASSERT_TRUE(sub) << where << "." << k;
        const auto& w = want[k];
        if (w.is_object() && !is_tagged(w)) expect_inline(*sub, w, where + "." + k);
        else expect_value(*sub, w, where + "." + k);
    }
}

void expect_value(const Value& v, const json::Value& want, const std::string& where) {
    if (want.is_array()) {
        ASSERT_TRUE(v.is_array()) << where;
        ASSERT_EQ(v.size(), want.size()) << where;
        for (std::size_t i = 0; i < want.size(); ++i) {
            auto el = v.at(i);
            ASSERT_TRUE(el) << where;
            const auto& w = want[i];
            if (w.is_object() && !is_tagged(w)) expect_inline(*el, w, where + "[" + std::to_string(i) + "]");
            else expect_value(*el, w, where + "[" + std::to_string(i) + "]");
        }
        return;
    }
    if (want.is_object() && !is_tagged(want)) return expect_inline(v, want, where);
    ASSERT_TRUE(is_tagged(want)) << where;
    auto type = want["type"].get<std::string>();
    auto text = want["value"].get<std::string>();
    if (type == "string") {
        EXPECT_EQ(v.as_string(), text) << where;
    } else if (type == "integer") {
        std::int64_t n = 0;
        std::from_chars(text.data(), text.data() + text.size(), n);
        EXPECT_EQ(v.as_integer(), n) << where;
    } else if (type == "float") {
        ASSERT_TRUE(v.is_float()) << where;
        double want_x = parse_double(text);
        double got = *v.as_float();
        if (std::isnan(want_x)) EXPECT_TRUE(std::isnan(got)) << where;
        else EXPECT_EQ(got, want_x) << where;
    } else if (type == "bool") {
        EXPECT_EQ(v.as_bool(), text == "true") << where;
    } else {
        ValueKind kind = type == "datetime"         ? ValueKind::OffsetDateTime
                         : type == "datetime-local" ? ValueKind::LocalDateTime
                         : type == "date-local"     ? ValueKind::LocalDate
                                                    : ValueKind::LocalTime;
        EXPECT_EQ(v.kind(), kind) << where;
        EXPECT_EQ(toml_edit::detail::normalise_datetime(v.node().str), toml_edit::detail::normalise_datetime(text)) << where;
    }
}

void expect_table(const TableRef& t, const json::Value& want, const std::string& where) {
    ASSERT_TRUE(want.is_object()) << where;
    auto keys = t.keys();
    std::set<std::string> got(keys.begin(), keys.end());
    std::set<std::string> expected;
    for (auto it = want.begin(); it != want.end(); ++it) expected.insert(it.key());
    ASSERT_EQ(got, expected) << where;
    for (const auto& k : keys) {
        const auto& w = want[k];
        auto here = where + "." + k;
        switch (t.kind(k)) {
            case ItemKind::Table:
            case ItemKind::InlineTable: expect_table(*t.table(k), w, here); break;
            case ItemKind::ArrayOfTables: {
                ASSERT_TRUE(w.is_array()) << here;
                ASSERT_EQ(t.array_of_tables_size(k), w.size()) << here;
                for (std::size_t i = 0; i < w.size(); ++i) expect_table(*t.element(k, i), w[i], here);
                break;
            }
            case ItemKind::Value: expect_value(*t.value(k), w, here); break;
            case ItemKind::None: FAIL() << here;
        }
    }
}

TEST(TomlConformance, LocaleOfTheEnvironmentIsInForce) {
    auto wanted = platform::env::get("LC_ALL");
    if (wanted && !wanted->empty()) {
        EXPECT_TRUE(g_locale_applied) << "locale " << *wanted << " is not installed (scripts/install-deps makes it)";
    }
}

TEST(TomlConformance, ValidFilesRoundTripByteForByteWithTheirValues) {
    auto files = listed("valid/");
    ASSERT_GT(files.size(), 200u);
    for (const auto& rel : files) {
        SCOPED_TRACE(rel);
        auto bytes = testsupport::read_file(corpus() / rel);
        auto doc = Document::parse(bytes);
        ASSERT_TRUE(doc) << doc.error().full();
        EXPECT_EQ(doc->render(), bytes) << "untouched text must render identically";
        auto json_path = corpus() / rel;
        json_path.replace_extension(".json");
        auto want = json::parse_strict(testsupport::read_file(json_path));
        ASSERT_TRUE(want) << want.error().full();
        expect_table(doc->root(), *want, "");
    }
}

// Edits on every layout the corpus has (dotted keys, implicit tables, arrays of tables,
// inline tables, odd whitespace): each edit keeps the text valid TOML and does what it says.
TEST(TomlConformance, EditsOnEveryValidFileKeepItValid) {
    for (const auto& rel : listed("valid/")) {
        SCOPED_TRACE(rel);
        auto doc = Document::parse(testsupport::read_file(corpus() / rel));
        ASSERT_TRUE(doc);
        auto check = [&](const char* step) {
            auto again = Document::parse(doc->render());
            EXPECT_TRUE(again) << step << ": " << (again ? "" : again.error().full()) << "\n" << doc->render();
            return again ? std::move(*again) : Document();
        };
        auto root = doc->root();
        auto keys = root.keys();
        for (const auto& k : keys) {
            if (root.kind(k) == ItemKind::Table || root.kind(k) == ItemKind::InlineTable) {
                root.table(k)->set("zz_added", Value::integer(7));
                auto again = check("set in a sub-table");
                auto t = again.root().table(k);
                ASSERT_TRUE(t);
                EXPECT_EQ(t->get_integer("zz_added"), 7);
            } else if (root.kind(k) == ItemKind::ArrayOfTables) {
                root.element(k, 0)->set("zz_added", Value::integer(7));
                auto again = check("set in an array element");
                EXPECT_EQ(again.root().element(k, 0)->get_integer("zz_added"), 7);
            }
        }
        root.set("zz_root", Value::string("v"));
        EXPECT_EQ(check("set at the root").root().get_string("zz_root"), "v");
        auto made = root.table_mut_or_insert("zz_table");
        ASSERT_TRUE(made);
        made->set("k", Value::boolean(true));
        EXPECT_EQ(check("new table").root().table("zz_table")->get_bool("k"), true);
        if (!keys.empty()) {
            root.remove(keys.front());
            EXPECT_FALSE(check("remove").root().contains(keys.front()));
        }
        if (keys.size() > 1 && !root.contains("zz_renamed")) {
            ASSERT_TRUE(root.rename(keys.back(), "zz_renamed"));
            auto again = check("rename");
            EXPECT_TRUE(again.root().contains("zz_renamed"));
            EXPECT_FALSE(again.root().contains(keys.back()));
        }
    }
}

// Every root item copied into a fresh document comes out equal; removing every item,
// nested ones first, leaves a valid text at each step.
TEST(TomlConformance, CopyAndRemoveEveryItemOfEveryValidFile) {
    for (const auto& rel : listed("valid/")) {
        SCOPED_TRACE(rel);
        auto bytes = testsupport::read_file(corpus() / rel);
        auto doc = Document::parse(bytes);
        ASSERT_TRUE(doc);
        auto json_path = corpus() / rel;
        json_path.replace_extension(".json");
        auto want = json::parse_strict(testsupport::read_file(json_path));
        ASSERT_TRUE(want);

        Document copy;
        for (const auto& k : doc->root().keys()) {
            auto item = doc->root().copy(k);
            ASSERT_TRUE(item) << k;
            ASSERT_TRUE(copy.root().insert(k, *item)) << k;
        }
        auto reread = Document::parse(copy.render());
        ASSERT_TRUE(reread) << reread.error().full() << "\n" << copy.render();
        expect_table(reread->root(), *want, "(copy)");
        EXPECT_EQ(doc->render(), bytes) << "copying leaves the source alone";

        for (const auto& k : doc->root().keys()) {
            if (auto t = doc->root().table(k)) {
                for (const auto& sub : t->keys()) {
                    t->remove(sub);
                    auto again = Document::parse(doc->render());
                    ASSERT_TRUE(again) << k << "." << sub << ": " << again.error().full() << "\n" << doc->render();
                }
            }
            doc->root().remove(k);
            auto again = Document::parse(doc->render());
            ASSERT_TRUE(again) << k << ": " << again.error().full() << "\n" << doc->render();
        }
        EXPECT_TRUE(doc->root().empty());
    }
}

TEST(TomlConformance, InvalidFilesAreRefused) {
    auto files = listed("invalid/");
    ASSERT_GT(files.size(), 400u);
    std::size_t gaps = 0;
    for (const auto& rel : files) {
        auto bytes = testsupport::read_file(corpus() / rel);
        auto doc = Document::parse(bytes);
        if (k_known_gaps.contains(rel)) {
            ++gaps;
            continue;
        }
        EXPECT_FALSE(doc) << rel << " must be refused";
        if (!doc) {
            EXPECT_NE(doc.error().message().find("(line "), std::string::npos) << rel;
            // The document scans a small text before toml++ reads it; where the scan stops
            // first, toml++'s message is still the one the user sees.
            auto checked = toml_edit::validate(bytes);
            if (!checked) {
                EXPECT_EQ(doc.error().message(), checked.error().message())
                    << rel << ": the error must be toml++'s, not the scan's";
            }
        }
    }
    EXPECT_EQ(gaps, k_known_gaps.size());
}

// toml++ asserts on these when built without NDEBUG; the editor's one include of toml++
// compiles its assertions away, so a Debug build refuses them instead of aborting.
TEST(TomlConformance, InputsThatTripToml_ppAssertionsAreRefusedWithoutAbort) {
    for (const char* rel : {"invalid/key/single-open-bracket.toml", "invalid/table/bare-invalid-character-01.toml",
                            "invalid/table/dot.toml", "invalid/table/dotdot.toml", "invalid/table/no-close-04.toml"}) {
        auto doc = Document::parse(testsupport::read_file(corpus() / rel));
        EXPECT_FALSE(doc) << rel;
    }
    auto doc = Document::parse("[.]\n");
    ASSERT_FALSE(doc);
    EXPECT_NE(doc.error().message().find("line 1, column 2"), std::string::npos) << doc.error().message();
}

}  // namespace
