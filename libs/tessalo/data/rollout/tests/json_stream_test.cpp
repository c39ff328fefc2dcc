// The parser fed in pieces against the whole-line scanner: same verdict, same error text and
// column, and the same decoded strings, wherever the pieces are cut.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tessalo/data/rollout/json_scan.hpp"
#include "tessalo/data/rollout/json_stream.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace {

/// Every string value and key, decoded, in order, each prefixed with "k:" or "v:".
class Collect final : public rollout::JsonEvents {
public:
    void begin_container(bool object) override { events += object ? "{" : "["; }
    void end_container(bool object) override { events += object ? "}" : "]"; }
    void begin_string(bool key) override { events += key ? "k:" : "v:"; }
    void string_chunk(std::string_view decoded) override {
        events.append(decoded);
        whole = whole && utf8::is_valid(decoded);
    }
    void end_string() override { events += "|"; }
    void scalar() override { events += "#"; }
    std::string events;
    bool whole = true;  ///< every chunk held whole characters only
};

/// The whole-line scanner's verdict and its strings in the same notation.
struct Reference {
    bool ok;
    std::string error;
    std::string events;
};

bool walk(rollout::JsonScanner& s, std::string& events) {
    switch (s.peek()) {
        case rollout::JsonKind::object:
            events += "{";
            if (!s.object([&](std::string_view key) {
                    events += "k:" + std::string(key) + "|";
                    return walk(s, events);
                })) {
                return false;
            }
            events += "}";
            return true;
        case rollout::JsonKind::array:
            events += "[";
            if (!s.array([&] { return walk(s, events); })) return false;
            events += "]";
            return true;
        case rollout::JsonKind::string: {
            rollout::RawString raw;
            if (!s.take(raw)) return false;
            events += "v:" + raw.text() + "|";
            return true;
        }
        case rollout::JsonKind::absent: return s.skip_value();
        default: events += "#"; return s.skip_value();
    }
}

Reference reference(std::string_view text) {
    rollout::JsonScanner s(text);
    Reference r;
    r.ok = walk(s, r.events) && s.finish();
    r.error = s.error();
    return r;
}

std::string deep(int depth) { return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']'); }

}  // namespace

TEST(JsonPushParser, AgreesWithTheWholeLineScannerAtEveryCut) {
    const std::vector<std::string> texts = {
        R"({"type":"response_item","payload":{"content":[{"text":"a\"b\\c\/d\b\f\n\r\t"}]}})",
        R"(["\u00e9\u4e2d\ud83d\ude00\uD83D\uDE00", "é中😀", "\u0000"])",
        R"({"k\u0065y" : [ 1 , -0.5e+3 , 0 , 12.25E-2 , true , false , null , {} , [] ] } )",
        " \t\r\n42 ", "\"plain\"", "-0", "0", "1e5",
        // Errors, each with its column.
        R"({"a":1,})", R"({"a" 1})", R"({"a":})", R"({,})", R"({1:2})", R"([1,])", R"([1 2])", R"({"a":1 "b":2})",
        R"({} x)", R"(["abc)", R"(["a\)", R"(["a\x"])", R"(["\u12"])", R"(["\u12")", R"(["\u12)", R"(["\u12G4"])",
        R"(["\ud800"])", R"(["\ud800)", R"(["\ud800\u0041"])", R"(["\ud800\uZZZZ"])", R"(["\ud800\n"])",
        R"(["\ud800\u)", R"(["\udc00"])", "[\"tab\there\"]", "[\"\x01\"]", R"([01])", R"([-])", R"(-)",
        R"([1.])", R"([1.e5])", R"([1e])", R"([1e+])", R"([tru])", R"([tru)", R"([nul])", R"([falsy])", R"(x)", "",
        "   ", R"([)", R"({)", R"({"a")", R"({"a":)", R"({"a":1)", R"([1)", R"([1,)", "[-1", "{\"a\":-1", "[\"a\"",
        "[\"\xff\"]", "[\"\xe4\xb8\"]", "[\"\xc0\x80\"]", "[\"\xed\xa0\x80\"]", "[\"\xe4\xb8\xad\"]",
        deep(128), deep(129), "[" + deep(128) + "]",
    };
    for (const std::string& text : texts) {
        const Reference want = reference(text);
        for (std::size_t piece = 1; piece <= 7; ++piece) {
            Collect events;
            rollout::JsonPushParser parser(events);
            for (std::size_t at = 0; at < text.size(); at += piece) parser.feed(std::string_view(text).substr(at, piece));
            const bool ok = !parser.failed() && parser.finish();
            EXPECT_EQ(ok, want.ok) << text << " in pieces of " << piece;
            EXPECT_EQ(parser.error(), want.error) << text << " in pieces of " << piece
                                                  << ": the export shows this text, so it must not depend on the cuts";
            if (want.ok) {
                EXPECT_EQ(events.events, want.events) << text << " in pieces of " << piece;
                // A second read of a text found valid skips the UTF-8 decoding, not the strings.
                Collect again;
                rollout::JsonPushParser checked(again, true);
                for (std::size_t at = 0; at < text.size(); at += piece) checked.feed(std::string_view(text).substr(at, piece));
                EXPECT_TRUE(checked.finish()) << text << " read again in pieces of " << piece;
                EXPECT_EQ(again.events, want.events) << text << " read again in pieces of " << piece;
                EXPECT_TRUE(events.whole && again.whole)
                    << text << " in pieces of " << piece << ": a character cut by a piece must still arrive whole";
            }
        }
    }
}
