#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tessalo/core/json/string_lexer.hpp"

namespace {

using Step = json::StringLexer::Step;
using json::StringFault;

struct Read {
    Step step = Step::more;
    std::string text;         ///< the decoded text handed to the sink
    json::StringError error;  ///< when the string did not close
    std::size_t after = 0;    ///< where reading stopped once it closed or failed
};

/// Reads `body` (the bytes after an opening quote) in pieces that end at `cuts`.
Read read(std::string_view body, std::vector<std::size_t> cuts, bool checked = false) {
    json::StringLexer lexer;
    Read r;
    auto sink = [&r](std::string_view decoded) {
        EXPECT_FALSE(decoded.empty()) << "the sink hears of no empty chunk";
        r.text.append(decoded);
    };
    cuts.push_back(body.size());
    std::size_t from = 0;
    for (const std::size_t to : cuts) {
        const char* const begin = body.data() + from;
        const char* p = begin;
        const char* const end = body.data() + to;
        r.step = checked ? lexer.feed<true>(p, end, begin, from, sink) : lexer.feed<false>(p, end, begin, from, sink);
        if (r.step != Step::more) {
            r.after = from + static_cast<std::size_t>(p - begin);
            if (r.step == Step::failed) r.error = lexer.error();
            return r;
        }
        EXPECT_EQ(p, end) << "a piece is used up unless the string ends in it";
        from = to;
    }
    r.error = lexer.finish(body.size());
    return r;
}

std::string describe(const Read& r) {
    if (r.step == Step::closed) return "closed at " + std::to_string(r.after) + ": " + r.text;
    return "fault " + std::to_string(static_cast<int>(r.error.fault)) + " at " + std::to_string(r.error.at) + " reached " +
           std::to_string(r.error.reached);
}

TEST(StringLexer, DecodesEscapesAndRawText) {
    struct Case {
        std::string body;
        std::string text;
    } cases[] = {
        {R"(plain" tail)", "plain"},
        {R"(\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {R"(\u0041\u00e9\u4E2D")", "A\xc3\xa9\xe4\xb8\xad"},
        {R"(\ud83d\ude00 \uDBFF\uDFFF")", "\xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf"},
        {"\xe4\xb8\xad\xe6\x96\x87 and \xf0\x9f\x98\x80\"", "\xe4\xb8\xad\xe6\x96\x87 and \xf0\x9f\x98\x80"},
        {std::string(100, 'x') + "\\n\"", std::string(100, 'x') + "\n"},
    };
    for (const auto& c : cases) {
        const Read r = read(c.body, {});
        ASSERT_EQ(r.step, Step::closed) << c.body;
        EXPECT_EQ(r.text, c.text) << c.body;
        EXPECT_EQ(c.body[r.after - 1], '"') << c.body << ": reading stops right after the closing quote";
    }
}

TEST(StringLexer, FaultsSayWhatAndWhere) {
    // `at` is where the rollout parsers point, `reached` where the strict reader does (it
    // stands past what it read, as its users have always been told).
    struct Case {
        std::string body;
        StringFault fault;
        std::uint64_t at;
        std::uint64_t reached;
    } cases[] = {
        {"abc", StringFault::unterminated, 3, 3},
        {"a\x01\"", StringFault::control, 1, 1},
        {R"(a\q")", StringFault::bad_escape, 1, 3},
        {R"(\u12G4")", StringFault::bad_escape, 0, 5},
        {"a\\", StringFault::cut_escape, 1, 2},
        {R"(\u12)", StringFault::cut_escape, 0, 2},
        {R"(\u12")", StringFault::cut_escape, 0, 2},
        {R"(\ude00")", StringFault::lone_trailing, 6, 6},
        {R"(\ud83dx")", StringFault::lead_unfollowed, 6, 6},
        {R"(\ud83d)", StringFault::lead_unfollowed, 6, 6},
        {R"(\ud83d\)", StringFault::lead_unfollowed, 6, 6},
        {R"(\ud83d\n")", StringFault::lead_unfollowed, 6, 6},
        {R"(\ud83d\u00)", StringFault::cut_pair, 6, 8},
        {R"(\ud83d\u0041")", StringFault::lead_unpaired, 6, 12},
        {R"(\ud83d\ud83d")", StringFault::lead_unpaired, 6, 12},
        {R"(\ud83d\uzz41")", StringFault::bad_escape, 6, 9},
        {"ab\xc3\x28\"", StringFault::bad_utf8, 2, 2},
        {"\xed\xa0\x80\"", StringFault::bad_utf8, 0, 0},
        {"\xc0\x80\"", StringFault::bad_utf8, 0, 0},
        {"ab\xe4\xb8", StringFault::bad_utf8, 2, 2},
    };
    for (const auto& c : cases) {
        const Read r = read(c.body, {});
        ASSERT_NE(r.step, Step::closed) << c.body;
        EXPECT_EQ(r.error.fault, c.fault) << c.body;
        EXPECT_EQ(r.error.at, c.at) << c.body;
        EXPECT_EQ(r.error.reached, c.reached) << c.body;
    }
}

TEST(StringLexer, EveryCutReadsAsTheWholeText) {
    // A piece may end anywhere: inside an escape, a surrogate pair or a UTF-8 character.
    const std::string bodies[] = {
        R"(a\"b\\c\u00e9\ud83d\ude00 end" tail)",
        "\xe4\xb8\xad\xf0\x9f\x98\x80 \\u4e2d\"",
        R"(\ud83d\u0041")",
        R"(\ud83dx")",
        R"(\ud83d\uzz41")",
        R"(\ude00")",
        R"(\u12G4")",
        R"(\ud83d\u00)",
        "a\\",
        "ab\xe4\xb8",
        "ab\xc3\x28\"",
        "\xf0\x9f\x98",
        "a\tb\"",
    };
    for (const auto& body : bodies) {
        const Read whole = read(body, {});
        std::vector<std::size_t> every;
        for (std::size_t i = 1; i < body.size(); ++i) {
            every.push_back(i);
            EXPECT_EQ(describe(read(body, {i})), describe(whole)) << body << " cut at " << i;
        }
        EXPECT_EQ(describe(read(body, every)), describe(whole)) << body << " fed a byte at a time";
        if (whole.step == Step::closed) {
            EXPECT_EQ(describe(read(body, every, true)), describe(whole))
                << body << ": text checked before decodes the same without reading its UTF-8 again";
        }
    }
}

TEST(StringLexer, DecodeStringUndoesTheEscapesOfAcceptedText) {
    const std::string body = R"(a\"b\\c\/\b\f\n\r\t\u00e9\ud83d\ude00 )" "\xe4\xb8\xad\"";
    const Read r = read(body, {});
    ASSERT_EQ(r.step, Step::closed);
    std::string decoded = "kept:";
    json::decode_string(std::string_view(body).substr(0, r.after - 1), decoded);
    EXPECT_EQ(decoded, "kept:" + r.text) << "both decoders give the same text, appended";
}

}  // namespace
