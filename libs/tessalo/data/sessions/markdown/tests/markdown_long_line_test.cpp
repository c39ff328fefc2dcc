// Long rollout lines are exported in pieces without being held; the whole-line path is the
// reference. Every record of the table is exported both ways, cut into pieces of 1 to 7
// bytes (so every escape, surrogate pair, UTF-8 character and line end is split at every
// place), and the answers and the Markdown bytes must be the same.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>

#include "tessalo/data/sessions/markdown/markdown.hpp"
#include "support/sqlite_fixture.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
using testsupport::sqlite_exec;
using testsupport::write_file;

namespace {

constexpr std::size_t kWhole = std::numeric_limits<std::size_t>::max();

class MarkdownLongLine : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        sqlite_exec(db(), "CREATE TABLE threads(id TEXT, title TEXT, rollout_path TEXT);");
    }

    fs::path db() const { return dir.path() / "s.sqlite"; }

    /// A session whose rollout holds `bytes`; its id.
    std::string session(const std::string& bytes) {
        const std::string id = "s" + std::to_string(++m_count);
        const fs::path rollout = dir.path() / (id + ".jsonl");
        write_file(rollout, bytes);
        sqlite_exec(db(), "INSERT INTO threads VALUES('" + id + "','t','" + rollout.string() + "');");
        return id;
    }

    sessions::markdown::MarkdownExportResult run(const std::string& id, std::size_t piece, std::size_t held) const {
        sessions::markdown::MarkdownExportService service(db());
        service.set_line_pieces(piece, held);
        return service.export_session({id, ""});
    }

    /// Exports the session whole-line and in pieces of 1..7 bytes; the answers must match.
    void expect_same(const std::string& bytes, const std::string& what) {
        const std::string id = session(bytes);
        const auto want = run(id, std::size_t{1} << 20, kWhole);
        for (std::size_t piece = 1; piece <= 7; ++piece) {
            const auto got = run(id, piece, 0);
            EXPECT_EQ(got.status, want.status) << what << " / pieces of " << piece << ": " << got.message;
            EXPECT_EQ(got.message, want.message) << what << " / pieces of " << piece;
            EXPECT_EQ(got.markdown, want.markdown) << what << " / pieces of " << piece;
        }
    }

    testsupport::TempDir dir;

private:
    int m_count = 0;
};

std::string record(const std::string& role, const std::string& content, const std::string& extra = "") {
    return R"({"timestamp":"2024-05-01T12:00:00Z","type":"response_item","payload":{"type":"message","role":")" + role +
           R"(","content":)" + content + "}" + extra + "}";
}

std::string text_part(const std::string& json_text, const std::string& type = "input_text") {
    return R"({"type":")" + type + R"(","text":)" + json_text + "}";
}

}  // namespace

TEST_F(MarkdownLongLine, EveryRecordExportsTheSameInPieces) {
    const std::string big(3000, 'x');
    const struct {
        const char* what;
        std::string line;
    } records[] = {
        // Escapes and characters cut at every byte.
        {"short escapes", record("user", "[" + text_part(R"("a\"b\\c\/d\be\ff\ng\rh\ti")") + "]")},
        {"unicode escapes", record("user", "[" + text_part(R"("\u00e9\u4e2d \ud83d\ude00 \uD83D\uDE00 \u0000 end")") + "]")},
        {"raw UTF-8", record("assistant", "[" + text_part("\"é中😀 文字\"", "output_text") + "]")},
        {"CR LF inside the text", record("user", "[" + text_part(R"("one\r\ntwo\rthree\n\rfour\r\r\nfive")") + "]")},
        // Trims: the whole text loses its outer white space, inner parts only their line feeds.
        {"outer white space", record("user", "[" + text_part(R"("  \n\r\n \t hello \u3000\u2003\n\u0085")") + "]")},
        {"raw Unicode white space", record("user", "[" + text_part("\"\xe3\x80\x80 x \xc2\x85\xe2\x80\x83\"") + "]")},
        {"parts joined",
         record("user", "[" + text_part(R"("\n\n a \n\n")") + "," + text_part(R"("   ")") + "," +
                            text_part(R"("\r\n  middle  \r\n")") + "," + text_part(R"("\n b \n ")", "output_text") + "]")},
        {"a text of white space and line ends only", record("user", "[" + text_part(R"(" \n\r\n\u3000 ")") + "]")},
        {"empty texts", record("user", "[" + text_part(R"("")") + "," + text_part("null") + "," + text_part("7") + "]")},
        {"empty then real", record("user", "[" + text_part(R"("")") + "," + text_part(R"("\n real \n")") + "]")},
        {"missing text", record("user", R"([{"type":"input_text"},{"type":"output_text","text":"kept"}])")},
        {"text as an object", record("user", R"([{"type":"input_text","text":{"text":"inner"}},{"text":"no type"}])")},
        {"type after text", record("user", R"([{"text":" late type ","type":"input_text"}])")},
        {"repeated keys: the last wins",
         record("user", R"([{"type":"refusal","text":"a","type":"input_text","text":"b"},{"type":"input_text","text":"c","type":"refusal"}])")},
        {"other part types", record("assistant", R"([{"type":"refusal","text":"no"},{"type":"reasoning","text":"hm"},1,"s",null,{"type":"output_text","text":"yes"}])")},
        {"images",
         record("user", R"([{"type":"input_image","image_url":"data:image/png;base64,AAAA"},{"type":"input_image","image_url":" \u3000https://x.test/a b.png\n "},{"type":"input_image"},{"type":"input_image","image_url":7},{"type":"input_image","image_url":"  data:x"},{"type":"input_image","image_url":"dat"},{"type":"input_image","image_url":"   "}])")},
        {"image between texts", record("user", "[" + text_part(R"(" a ")") + R"(,{"type":"input_image","image_url":"u"},)" + text_part(R"(" b ")") + "]")},
        {"long text", record("user", "[" + text_part("\" " + big + "\\n\\u4e2d\\ud83d\\ude00 \"") + "]")},
        // Which records are messages.
        {"assistant", record("assistant", "[" + text_part(R"("answer")", "output_text") + "]")},
        {"developer", record("developer", "[" + text_part(R"("dev")") + "]")},
        {"content as a string", record("user", R"("plain")")},
        {"no parts shown", record("user", "[" + text_part(R"("  ")") + "]")},
        {"event record", R"({"type":"event_msg","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"x"}]}})"},
        {"huge tool output", R"({"type":"response_item","payload":{"type":"function_call_output","output":")" + big + R"("}})"},
        {"huge encrypted reasoning", R"({"type":"response_item","payload":{"type":"reasoning","encrypted_content":")" + big + R"(","content":[{"type":"input_text","text":"hidden"}]}})"},
        {"type after payload", R"({"payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"late"}]},"type":"response_item"})"},
        {"type overridden", record("user", "[" + text_part(R"("x")") + "]", R"(,"type":"event_msg")")},
        {"payload repeated, last not an object", record("user", "[" + text_part(R"("x")") + "]", R"(,"payload":[1])")},
        {"payload repeated, last a message",
         R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"first"}]},"payload":{"role":"assistant","type":"message","content":[{"type":"output_text","text":"second"}]}})"},
        {"content repeated", R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"first"}],"content":[{"type":"input_text","text":"second"}]}})"},
        {"content repeated, last empty", R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"first"}],"content":[]}})"},
        {"escaped keys and words", R"({"t\u0079pe":"response\u005fitem","payload":{"type":"m\u0065ssage","role":"\u0075ser","content":[{"type":"input\u005ftext","t\u0065xt":"esc"}]}})"},
        {"long key and long word", R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{")" + big + R"(":1,"type":"input_text)" + big + R"(","text":"x"},{"type":"input_text","text":"y"}]}})"},
        {"nested records are not looked at", R"({"x":{"type":"response_item"},"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"x","more":[{"text":"deep"}]}],"meta":{"content":[]}}})"},
        {"not an object", R"([{"type":"response_item"}])"},
        {"a string", R"("response_item")"},
        {"a number", "42"},
        // Timestamps.
        {"timestamp with spaces", record("user", "[" + text_part(R"("x")") + "]", R"(,"timestamp":"  2024-05-01T12:34:56.5+02:00 \u3000")")},
        {"timestamp invalid", record("user", "[" + text_part(R"("x")") + "]", R"(,"timestamp":"yesterday")")},
        {"timestamp blank", record("user", "[" + text_part(R"("x")") + "]", R"(,"timestamp":"   ")")},
        {"timestamp a number", record("user", "[" + text_part(R"("x")") + "]", R"(,"timestamp":5)")},
        {"timestamp escaped", record("user", "[" + text_part(R"("x")") + "]", R"(,"timestamp":"\u0032024-05-01T12:00:00Z")")},
        {"timestamp long", record("user", "[" + text_part(R"("x")") + "]", R"(,"timestamp":"2024-05-01T12:00:00Z)" + big + R"(")")},
        {"timestamp with a long fraction", record("user", "[" + text_part(R"("x")") + "]", R"(,"timestamp":"2024-05-01T12:00:00.)" + std::string(3000, '7') + R"(+01:00")")},
        {"timestamp with a long fraction then junk", record("user", "[" + text_part(R"("x")") + "]", R"(,"timestamp":"2024-05-01T12:00:00.)" + std::string(3000, '7') + R"( 1Z")")},
        {"timestamp far spaces", record("user", "[" + text_part(R"("x")") + "]", R"(,"timestamp":")" + std::string(600, ' ') + "2024-05-01T12:00:00Z" + std::string(600, ' ') + R"(")")},
        // Blank lines are passed over.
        {"spaces", "   \t "},
        {"Unicode white space", "\xe3\x80\x80 \xc2\x85"},
        // Invalid lines fail as the whole-line path fails, with the same column.
        {"trailing comma", R"({"type":"response_item",})"},
        {"missing colon", R"({"type" "x"})"},
        {"unterminated", R"({"type":"respo)"},
        {"bad escape", R"({"type":"a\x"})"},
        {"short unicode escape", R"({"type":"\u12"})"},
        {"lone leading surrogate", R"({"type":"\ud800x"})"},
        {"lone trailing surrogate", R"({"type":"\udc00"})"},
        {"raw tab in a string", "{\"type\":\"a\tb\"}"},
        {"number", R"({"n":01})"},
        {"literal", R"({"n":nul})"},
        {"trailing characters", R"({"type":"x"} y)"},
        {"too deep", std::string(200, '[') + std::string(200, ']')},
        {"error in a huge text", record("user", "[" + text_part("\"" + big + "\\q\"") + "]")},
        {"invalid UTF-8 in a string", record("user", "[" + text_part("\"caf\xe9\"") + "]")},
        {"invalid UTF-8 after an error", "{\"a\" 1, \"\xff\"}"},
        {"cut character at the end", "{\"a\":\"\xe4\xb8"},
        {"invalid UTF-8 outside strings", "{\"a\":1}\xc3"},
        {"overlong", record("user", "[" + text_part("\"\xc0\x80\"") + "]")},
    };
    const std::string meta = R"({"type":"session_meta","payload":{"id":"x"}})";
    const std::string after = record("assistant", "[" + text_part(R"(" after ")", "output_text") + "]");
    for (const auto& r : records) {
        expect_same(meta + "\n" + r.line + "\n" + after + "\n", std::string(r.what) + " (LF)");
        expect_same(meta + "\r\n" + r.line + "\r\n" + after + "\r\n", std::string(r.what) + " (CR LF)");
        expect_same(meta + "\n" + r.line, std::string(r.what) + " (last line, no line end)");
        expect_same(meta + "\n" + r.line + "\r", std::string(r.what) + " (last line, a CR after it)");
        expect_same(r.line + "\n", std::string(r.what) + " (alone)");
    }
}

TEST_F(MarkdownLongLine, LinesBeyondTheHeldSizeMatchTheWholeLinePath) {
    // With the real sizes: a message of several pieces whose text crosses every piece end
    // with an escape, next to a skipped record of the same size.
    std::string text;
    while (text.size() < (std::size_t{5} << 20)) text += "中文 \\u4e2d\\ud83d\\ude00\\r\\n tab\\t quote\\\" ";
    const std::string bytes = record("user", "[" + text_part("\"  " + text + "  \"") + "]") + "\n" +
                              R"({"type":"response_item","payload":{"type":"function_call_output","output":")" + text + "\"}}\n" +
                              record("assistant", "[" + text_part(R"("done")", "output_text") + "]") + "\n";
    const std::string id = session(bytes);
    const auto whole = run(id, std::size_t{1} << 20, kWhole);
    const auto pieces = run(id, std::size_t{1} << 20, std::size_t{4} << 20);
    ASSERT_EQ(whole.status, sessions::markdown::ExportStatus::exported) << whole.message;
    ASSERT_EQ(pieces.status, sessions::markdown::ExportStatus::exported) << pieces.message;
    ASSERT_TRUE(whole.markdown && pieces.markdown);
    ASSERT_GT(bytes.find('\n'), std::size_t{4} << 20) << "the message line is longer than the held size";
    EXPECT_TRUE(*whole.markdown == *pieces.markdown) << "the long line's Markdown differs from the whole-line path's";
}
