#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "tessalo/core/json/json.hpp"

namespace {

TEST(JsonRead, RefusesWhatStrictReadersRefuse) {
    struct Case { const char* text; const char* why; };
    const Case cases[] = {
        {R"({"a":1,"a":2})", "a repeated key fails the whole text"},
        {"\xEF\xBB\xBF{}", "a byte-order mark is not whitespace"},
        {"", "empty text"},
        {"   ", "blanks only"},
        {"{} {}", "a second value"},
        {"[1,]", "trailing comma"},
        {"01", "leading zero"},
        {"\"\\ud800\"", "lone surrogate"},
        {"\"a\x01\"", "raw control character"},
        {"\"\xC3\x28\"", "invalid UTF-8"},
        {"1e400", "overflow"},
    };
    for (const auto& c : cases) EXPECT_FALSE(json::parse_strict(c.text)) << c.why;
}

TEST(JsonRead, AParseErrorSaysWhereItLies) {
    auto bad = json::parse_strict("{\n  \"a\": 1,\n  \"b\": tru\n}");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().is(tessalo::ErrorKind::parse));
    ASSERT_TRUE(bad.error().position());
    EXPECT_EQ(bad.error().position()->line, 3u) << "callers point at the broken line without reading the text";
    EXPECT_EQ(bad.error().position()->column, 8u);
    EXPECT_EQ(bad.error().message(), "expected value at line 3 column 8") << "the text keeps its wording";
}

TEST(JsonRead, StringFaultsKeepTheirWording) {
    // Callers show these texts: the reader words string faults its own way (a lone trailing
    // surrogate reads as a leading one) and points past what it read, unlike the rollout
    // parsers that share its string lexer.
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 8"},
        {R"("\ud800x")", "unexpected end of hex escape at line 1 column 8"},
        {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 14"},
        {R"("\ud800\u00)", "EOF while parsing a string at line 1 column 10"},
        {R"("\u12G4")", "invalid escape at line 1 column 7"},
        {R"("\q")", "invalid escape at line 1 column 4"},
        {"\"caf\xC3\x28\"", "invalid unicode code point at line 1 column 5"},
        {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
    };
    for (const auto& c : cases) {
        const auto r = json::parse_strict(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().message(), c.error) << c.text;
    }
    const auto decoded = json::parse_strict("[\"\\ud83d\\ude00\\u00e9\\n\", \"\xe4\xb8\xad\"]");
    ASSERT_TRUE(decoded) << decoded.error().full();
    EXPECT_EQ((*decoded)[0].get<std::string>(), "\xf0\x9f\x98\x80\xc3\xa9\n") << "a surrogate pair reads as one character";
    EXPECT_EQ((*decoded)[1].get<std::string>(), "\xe4\xb8\xad") << "raw UTF-8 is taken as it stands";
}

TEST(JsonRead, KeepsOrderNumbersAndNesting) {
    auto v = json::parse_strict("{\"b\":1,\"a\":[-2,3.5,-0,18446744073709551615],\"c\":\"\\u4e2d\"} \n");
    ASSERT_TRUE(v) << v.error().full();
    EXPECT_EQ(json::write_compact(*v), "{\"b\":1,\"a\":[-2,3.5,-0.0,18446744073709551615],\"c\":\"中\"}");
    EXPECT_TRUE((*v)["a"][2].is_number_float()) << "-0 must read as a float so integer fields can refuse it";
    EXPECT_TRUE(json::parse_strict("\xEF\xBB\xBF{}", {.allow_bom = true}));
}

TEST(JsonRead, JudgesOverflowAndUnderflowByTheValue) {
    const std::string zeros(400, '0');
    struct Case {
        std::string text;
        std::optional<double> value;  ///< none: refused as out of range
    };
    const Case cases[] = {
        {"1e-400", 0.0},
        {"-1e-400", -0.0},
        {"0." + zeros + "1", 0.0},
        {"-0." + zeros + "1", -0.0},
        {"0." + zeros + "1e401", 1.0},
        {"1" + zeros + "e-400", 1.0},
        {"1" + zeros + "e-1", std::nullopt},
        {"1" + zeros, std::nullopt},
        {"-1" + zeros + ".5", std::nullopt},
        {"1e400", std::nullopt},
        {"-1e400", std::nullopt},
        {"1e-99999999999999999999999", 0.0},
        {"1e99999999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.size() > 40 ? c.text.substr(0, 20) + "..." + c.text.substr(c.text.size() - 10) : c.text);
        auto v = json::parse_strict(c.text);
        if (!c.value) {
            ASSERT_FALSE(v);
            EXPECT_NE(v.error().full().find("number out of range"), std::string::npos) << v.error().full();
            continue;
        }
        ASSERT_TRUE(v) << v.error().full();
        ASSERT_TRUE(v->is_number_float());
        EXPECT_EQ(v->get<double>(), *c.value);
        EXPECT_EQ(std::signbit(v->get<double>()), std::signbit(*c.value));
    }
}

TEST(JsonRead, ManyKeysAndMarkedRepeatsKeepTheirOrder) {
    std::string text = "{";
    for (int i = 0; i < 3000; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    text += "\"k7\":1,\"k7\":2,\"k9\":3}";
    EXPECT_FALSE(json::parse_strict(text)) << "a repeat among many keys is found";
    auto v = json::parse_strict(text, {.mark_repeated_keys = true});
    ASSERT_TRUE(v) << v.error().full();
    ASSERT_EQ(v->size(), 3003u);
    auto it = v->begin();
    for (int i = 0; i < 3000; ++i, ++it) ASSERT_EQ(it.key(), "k" + std::to_string(i));
    EXPECT_EQ(it.key(), "\xFFk7\xFF" "1");
    EXPECT_EQ(json::repeated_key_name(it.key()), "k7");
    ++it;
    EXPECT_EQ(it.key(), "\xFFk7\xFF" "2");
    ++it;
    EXPECT_EQ(it.key(), "\xFFk9\xFF" "1");
}

TEST(JsonWrite, EscapesOnlyWhatMustBeEscaped) {
    json::Value v = {{"k", "\"\\/\b\t\n\f\r\x01 中文"}};
    EXPECT_EQ(json::write_compact(v), R"({"k":"\"\\/\b\t\n\f\r\u0001 中文"})");
    json::Value p = {{"a", 1}, {"b", json::Value::array()}, {"c", {{"d", nullptr}}}};
    EXPECT_EQ(json::write_pretty(p), "{\n  \"a\": 1,\n  \"b\": [],\n  \"c\": {\n    \"d\": null\n  }\n}");
}

TEST(JsonWrite, SwapRemoveMovesTheLastMember) {
    auto v = *json::parse_strict(R"({"OPENAI_API_KEY":"k","auth_mode":"apikey","tokens":null,"last":1})");
    EXPECT_TRUE(json::swap_remove(v, "OPENAI_API_KEY"));
    EXPECT_EQ(json::write_compact(v), R"({"last":1,"auth_mode":"apikey","tokens":null})");
    EXPECT_FALSE(json::swap_remove(v, "missing"));
}

TEST(JsonWrite, WriterAllowsRepeatedKeys) {
    json::Writer w;
    w.begin_object().key("status").string("ok").key("status").string("partial").key("n").null().end_object();
    EXPECT_EQ(w.text(), R"({"status":"ok","status":"partial","n":null})");
}

TEST(JsonFoundText, NamesEachKindOfValueForDecodingErrors) {
    const std::pair<json::Value, std::string> cases[] = {
        {json::Value(nullptr), "null"},
        {json::Value(true), "boolean `true`"},
        {json::Value(-5), "integer `-5`"},
        {json::Value(7u), "integer `7`"},
        {json::Value(1.5), "floating point `1.5`"},
        {json::Value(2.0), "floating point `2.0`"},
        {json::Value("a\"b\n模型"), "string \"a\\\"b\\n模型\""},
        {json::Value::array(), "sequence"},
        {json::Value::object(), "map"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(json::found_text(value), text);
}

}  // namespace
