#include "tessalo/core/json/record_reader.hpp"

#include <gtest/gtest.h>

namespace {

struct Sample {
    std::string id;
    std::uint16_t port = 9;
    std::optional<std::string> note;
    std::vector<std::string> tags;
};

json::RecordReader<Sample> reader(json::RecordRules rules) {
    return {"Sample", rules, {
        json::required("id", &Sample::id),
        json::field("port", &Sample::port),
        json::field("note", &Sample::note),
        json::field("tags", &Sample::tags),
    }};
}

constexpr json::RecordRules kChecked{json::Floats::as_parsed, json::ArrayForm::sequence_checked_first,
                                     json::ErrorOrder::members};
constexpr json::RecordRules kObjectOnly{json::Floats::as_parsed, json::ArrayForm::refused, json::ErrorOrder::fields};

std::string error_of(json::RecordRules rules, std::string_view text) {
    auto value = json::parse_strict(text, {.mark_repeated_keys = true});
    if (!value) return "parse: " + value.error().message();
    auto r = reader(rules).read(*value);
    return r ? std::string() : r.error().message();
}

TEST(RecordReader, ReadsObjectsAndArraysWithDefaults) {
    for (auto rules : {json::request_rules, json::settings_rules, kChecked}) {
        auto r = reader(rules).read(json::Value::parse(R"({"x":1,"id":"a","note":null})"));
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->id, "a");
        EXPECT_EQ(r->port, 9) << "an absent field keeps the start value";
        EXPECT_FALSE(r->note) << "null is none for an optional text";
        auto a = reader(rules).read(json::Value::parse(R"(["b", 7])"));
        ASSERT_TRUE(a) << a.error().message();
        EXPECT_EQ(a->port, 7);
    }
    Sample start;
    start.port = 5;
    EXPECT_EQ(reader(json::request_rules).read(json::Value::parse(R"({"id":"a"})"), start)->port, 5);
}

TEST(RecordReader, ErrorTextsOfEachRuleSet) {
    struct Case {
        json::RecordRules rules;
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        // the whole value
        {json::request_rules, "null", "invalid type: null, expected struct Sample"},
        {json::settings_rules, "1e20", "invalid type: floating point `1e20`, expected struct Sample"},
        {json::request_rules, "1e20", "invalid type: floating point `1e+20`, expected struct Sample"},
        {kObjectOnly, R"(["a"])", "invalid type: sequence, expected struct Sample"},
        // members: in document order, then the missing required field
        {json::request_rules, R"({"port":70000})", "invalid value: integer `70000`, expected u16"},
        {json::request_rules, R"({"port":-1,"tags":[1]})", "invalid value: integer `-1`, expected u16"},
        {json::request_rules, R"({"port":1.5})", "invalid type: floating point `1.5`, expected u16"},
        {json::request_rules, R"({"tags":["a",null]})", "invalid type: null, expected a string"},
        {json::request_rules, R"({"port":1})", "missing field `id`"},
        {json::request_rules, R"({"tags":3,"id":5})", "invalid type: integer `3`, expected a sequence"},
        // fields in field order: a missing required field before a later wrong type
        {kObjectOnly, R"({"tags":3})", "missing field `id`"},
        {kObjectOnly, R"({"tags":3,"id":"a","port":"p"})", "invalid type: string \"p\", expected u16"},
        // a declared key twice; an undeclared one is skipped
        {json::settings_rules, R"({"id":"a","id":"b"})", "duplicate field `id`"},
        {json::settings_rules, R"({"id":"a","x":1,"x":2})", ""},
        // arrays
        {json::request_rules, "[]", "invalid length 0, expected struct Sample with 4 elements"},
        {json::request_rules, R"(["a",1,null,[],5])", "invalid length 5, expected fewer elements in array"},
        {json::request_rules, R"([1,1,null,[],5])", "invalid type: integer `1`, expected a string"},
        {kChecked, R"([1,1,null,[],5])", "invalid length 5, expected struct Sample with 4 elements"},
        {json::settings_rules, R"([1,1,null,[],5])", "invalid length 5, expected fewer elements in array"},
        {json::settings_rules, "[]", "missing field `id`"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.rules, c.text), c.error) << c.text;
}

TEST(RecordReader, ValueReaders) {
    const std::string_view names[] = {"fit", "fill", "tile"};
    auto variant = json::read_variant(json::Value("Fill"), names);
    ASSERT_FALSE(variant);
    EXPECT_EQ(variant.error().message(), "unknown variant `Fill`, expected one of `fit`, `fill` or `tile`");
    EXPECT_EQ(json::read_variant(json::Value("tile"), names).value(), 2u);
    EXPECT_EQ(json::read_unsigned(json::Value::parse("256"), 255, "u8").error().message(),
              "invalid value: integer `256`, expected u8");
    EXPECT_EQ(json::read_unsigned(*json::parse_strict("-0"), 255, "u8").error().message(),
              "invalid type: floating point `-0.0`, expected u8")
        << "-0 reads as a float, so integer fields refuse it";
    EXPECT_EQ(json::read_bool(json::Value("true")).error().message(), "invalid type: string \"true\", expected a boolean");
}

}  // namespace

namespace writing {

struct Inner {
    std::string name;
};
json::Value to_json(const Inner& inner) { return {{"name", inner.name}}; }

struct Outer {
    std::uint8_t percent = 0;
    std::optional<std::uint64_t> at;
    std::vector<Inner> items;
    std::optional<Inner> first;
    json::Value extra;
    std::string label;
};

json::RecordTable<Outer> outer_table(json::Nones nones) {
    return {"Outer", {json::Floats::as_parsed, json::ArrayForm::refused, json::ErrorOrder::members, nones}, {
        json::field("percent", &Outer::percent),
        json::field("at", &Outer::at),
        json::field("items", &Outer::items),
        json::field("first", &Outer::first),
        json::field("extra", &Outer::extra),
        json::written("label", &Outer::label, [](const std::string& s) { return json::Value("<" + s + ">"); }),
    }};
}

}  // namespace writing

TEST(RecordReader, WritesByMemberTypeInTableOrder) {
    writing::Outer full{255, 7, {{"a"}, {"b"}}, writing::Inner{"c"}, {{"k", 1}}, "x"};
    writing::Outer empty{};
    struct Case {
        const writing::Outer* record;
        json::Nones nones;
        std::string_view text;
    } cases[] = {
        {&full, json::Nones::null,
         R"({"percent":255,"at":7,"items":[{"name":"a"},{"name":"b"}],"first":{"name":"c"},"extra":{"k":1},"label":"<x>"})"},
        {&empty, json::Nones::null, R"({"percent":0,"at":null,"items":[],"first":null,"extra":null,"label":"<>"})"},
        {&empty, json::Nones::omitted, R"({"percent":0,"items":[],"extra":null,"label":"<>"})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(json::write_compact(writing::outer_table(c.nones).write(*c.record)), c.text)
            << "keys in table order; an empty optional follows the record's null rule, while a "
               "json::Value member is written as it is (null included)";
}

TEST(RecordReader, OneTableReadsWhatItWrites) {
    Sample s{"id-1", 8080, std::nullopt, {"a", "b"}};
    auto table = reader(json::request_rules);
    auto written = table.write(s);
    EXPECT_EQ(json::write_compact(written), R"({"id":"id-1","port":8080,"note":null,"tags":["a","b"]})");
    auto back = table.read(written);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->id, s.id);
    EXPECT_EQ(back->port, s.port) << "a written record reads back to the same members";
    EXPECT_EQ(back->note, s.note);
    EXPECT_EQ(back->tags, s.tags);
}

namespace strict {

enum class Tone : std::uint8_t { low, high };
std::string_view to_string(Tone t) { return t == Tone::low ? "low" : "high"; }

struct Clock {
    std::optional<std::uint64_t> at;
    std::uint8_t count = 0;
    Tone tone = Tone::low;
};

json::RecordTable<Clock> clock_table() {
    return {"Clock",
            {json::Floats::as_parsed, json::ArrayForm::exact, json::ErrorOrder::members, json::Nones::null,
             json::Unknowns::refused, json::FieldErrors::named},
            {
                json::field("at", &Clock::at),
                json::required("count", &Clock::count),
                json::field("tone", &Clock::tone, [](const json::Value&) -> tessalo::Result<Tone> { return Tone::high; }),
            }};
}

}  // namespace strict

TEST(RecordReader, PrivateRecordsRefuseWhatTheyDoNotDeclareAndNameTheBadField) {
    struct Case {
        std::string_view text;
        std::string_view error;  // empty: read
        std::string_view beneath;
    } cases[] = {
        {R"({"at":null,"count":2})", "", ""},
        {R"({"count":2,"extra":1})", "unknown field `extra`", ""},
        {R"({"count":2,"count":3})", "duplicate field `count`", ""},
        {R"({"at":-1,"count":2})", "field `at`", "invalid value: integer `-1`, expected u64"},
        {R"({"count":256})", "field `count`", "invalid value: integer `256`, expected u8"},
        {R"({"at":5})", "missing field `count`", ""},
        {R"([5,2,"high"])", "", ""},
        {R"([5,2])", "invalid length 2, expected 3 elements in sequence", ""},
        {R"([null,"2","x"])", "field `count`", "invalid type: string \"2\", expected u8"},
    };
    for (const auto& c : cases) {
        auto value = json::parse_strict(c.text, {.mark_repeated_keys = true});
        ASSERT_TRUE(value) << c.text;
        auto r = strict::clock_table().read(*value);
        if (c.error.empty()) {
            EXPECT_TRUE(r) << c.text << ": " << r.error().full();
            continue;
        }
        ASSERT_FALSE(r) << c.text << " must be refused";
        EXPECT_EQ(r.error().message(), c.error) << c.text;
        if (!c.beneath.empty()) {
            ASSERT_EQ(r.error().lines().size(), 2u) << c.text << ": the value's own error stays beneath the field's name";
            EXPECT_EQ(r.error().lines()[1], c.beneath) << c.text;
        }
    }
}

TEST(RecordReader, AnEnumIsWrittenAsItsTextAndAnEmptyNumberAsTheNullRuleSays) {
    strict::Clock c{std::nullopt, 3, strict::Tone::high};
    EXPECT_EQ(json::write_compact(strict::clock_table().write(c)), R"({"at":null,"count":3,"tone":"high"})")
        << "an enum member needs no writer of its own: its to_string is its JSON text";
    auto back = strict::clock_table().read(strict::clock_table().write(c));
    ASSERT_TRUE(back) << back.error().full();
    EXPECT_EQ(back->at, std::nullopt) << "null reads back as no number";
}
