// Markdown export of one session: database lookups, rollout reading, message rules,
// title and file-name rules, and the walk over several databases.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "tessalo/data/sessions/markdown/markdown.hpp"
#include "support/sqlite_fixture.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
using testsupport::sqlite_exec;
using testsupport::write_file;

namespace {

class MarkdownExport : public ::testing::Test {
protected:
    void SetUp() override {
        // Timestamps are shown in local time; the expectations are written for UTC.
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }

    /// A `threads` database at `db` with one row.
    static void thread_db(const fs::path& db, const std::string& id, const std::string& title_sql,
                          const std::string& rollout_sql) {
        sqlite_exec(db, "CREATE TABLE IF NOT EXISTS threads(id TEXT, title TEXT, rollout_path TEXT);"
                        "INSERT INTO threads VALUES('" + id + "'," + title_sql + "," + rollout_sql + ");");
    }

    static std::string user(const std::string& text, const std::string& ts = "2024-05-01T12:00:00Z") {
        return R"({"timestamp":")" + ts + R"(","type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":)" +
               text + "}]}}";
    }
    static std::string assistant(const std::string& content_json) {
        return R"({"type":"response_item","payload":{"type":"message","role":"assistant","content":)" + content_json + "}}";
    }

    testsupport::TempDir dir;
};

}  // namespace

TEST_F(MarkdownExport, RendersMessagesInFileOrder) {
    const fs::path rollout = dir.path() / "rollout-1.jsonl";
    write_file(rollout,
               R"({"type":"session_meta","payload":{"id":"abc"}})" "\n" +
                   user(R"("\n\nHello\r\nthere\n")", "2024-05-01T12:34:56.789Z") + "\n\n   \n" +
                   assistant(R"([{"type":"output_text","text":"a"},{"type":"output_text","text":"b  "},{"type":"refusal","text":"x"}])") + "\n" +
                   R"({"type":"response_item","payload":{"type":"message","role":"developer","content":[{"type":"input_text","text":"dev"}]}})" "\n" +
                   R"({"type":"response_item","payload":{"type":"message","role":"system","content":[{"type":"input_text","text":"sys"}]}})" "\n" +
                   R"({"type":"response_item","payload":{"type":"message","role":"user","content":"plain string"}})" "\n" +
                   R"({"type":"event_msg","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"event"}]}})" "\n" +
                   R"({"timestamp":"yesterday","type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_image","image_url":"data:image/png;base64,AAAA"},{"type":"input_image","image_url":" https://x.test/a.png "},{"type":"input_text","text":"  "}]}})" "\n" +
                   assistant(R"([{"type":"output_text","text":"   "},{"type":"input_image"}])"));
    thread_db(dir.path() / "s.sqlite", "abc", "'My title'", "'" + rollout.string() + "'");

    auto r = sessions::markdown::MarkdownExportService(dir.path() / "s.sqlite").export_session({"local:abc", "ignored"});
    ASSERT_EQ(r.status, sessions::markdown::ExportStatus::exported) << r.message;
    EXPECT_EQ(r.session_id, "abc");
    EXPECT_EQ(r.file_name, "My title-abc.md");
    EXPECT_EQ(r.message, "已导出为 Markdown：My title-abc.md");
    EXPECT_EQ(r.markdown,
              "# My title\n\n"
              "### User\n_2024-05-01 12:34:56_\n\nHello\nthere\n\n"
              "### Assistant\n\na\n\nb\n\n"
              "### User\n\n> Image attachment\n\n> Image attachment\n[Image link](<https://x.test/a.png>)\n\n"
              "### Assistant\n\n> Image attachment\n");
}

TEST_F(MarkdownExport, CrLfRolloutExportsTheSame) {
    const std::string lines[] = {user(R"("one\r\ntwo")"), assistant(R"([{"type":"output_text","text":"ok"}])")};
    write_file(dir.path() / "lf.jsonl", lines[0] + "\n" + lines[1] + "\n");
    write_file(dir.path() / "crlf.jsonl", lines[0] + "\r\n" + lines[1] + "\r\n");
    thread_db(dir.path() / "s.sqlite", "lf", "'t'", "'" + (dir.path() / "lf.jsonl").string() + "'");
    thread_db(dir.path() / "s.sqlite", "crlf", "'t'", "'" + (dir.path() / "crlf.jsonl").string() + "'");
    sessions::markdown::MarkdownExportService service(dir.path() / "s.sqlite");
    auto lf = service.export_session({"lf", ""});
    auto crlf = service.export_session({"crlf", ""});
    ASSERT_EQ(crlf.status, sessions::markdown::ExportStatus::exported) << crlf.message;
    EXPECT_EQ(lf.markdown, crlf.markdown);
}

TEST_F(MarkdownExport, FailureTable) {
    const fs::path db = dir.path() / "s.sqlite";
    const fs::path good = dir.path() / "good.jsonl";
    write_file(good, user(R"("hi")") + "\n");
    const fs::path bad_json = dir.path() / "bad.jsonl";
    write_file(bad_json, user(R"("hi")") + "\n{\"type\": \n" + user(R"("later")") + "\n");
    const fs::path no_messages = dir.path() / "none.jsonl";
    write_file(no_messages, R"({"type":"session_meta","payload":{"id":"x"}})" "\n" + assistant(R"([{"type":"output_text","text":" \n "}])") + "\n");
    const fs::path not_utf8 = dir.path() / "latin1.jsonl";
    write_file(not_utf8, user("\"caf\xe9\"") + "\n");
    fs::create_directories(dir.path() / "folder.jsonl");
    sqlite_exec(db, "CREATE TABLE threads(id TEXT, title, rollout_path TEXT);");
    thread_db(db, "good", "'t'", "'" + good.string() + "'");
    thread_db(db, "nopath", "'t'", "NULL");
    thread_db(db, "blankpath", "'t'", "'  '");
    thread_db(db, "missing", "'t'", "'" + (dir.path() / "gone.jsonl").string() + "'");
    thread_db(db, "folder", "'t'", "'" + (dir.path() / "folder.jsonl").string() + "'");
    thread_db(db, "badjson", "'t'", "'" + bad_json.string() + "'");
    thread_db(db, "none", "'t'", "'" + no_messages.string() + "'");
    thread_db(db, "latin1", "'t'", "'" + not_utf8.string() + "'");
    thread_db(db, "inttitle", "7", "'" + good.string() + "'");
    sqlite_exec(dir.path() / "inbox.sqlite", "CREATE TABLE inbox_items(thread_id TEXT);");

    const struct {
        std::optional<fs::path> db;
        const char* id;
        const char* session_id;
        std::string message;
    } cases[] = {
        {std::nullopt, "local:x", "local:x", "未配置本地 Codex 数据库"},
        {dir.path() / "absent.sqlite", "local:x", "local:x", "数据库不存在：" + (dir.path() / "absent.sqlite").string()},
        {dir.path() / "inbox.sqlite", "local:x", "x", "不支持当前本地存储结构"},
        {db, "local:unknown", "unknown", "未找到对应会话"},
        {db, "nopath", "nopath", "会话缺少 rollout 文件路径"},
        {db, "blankpath", "blankpath", "会话缺少 rollout 文件路径"},
        {db, "missing", "missing", "rollout 文件不存在：" + (dir.path() / "gone.jsonl").string()},
        {db, "folder", "folder", "rollout 文件不存在：" + (dir.path() / "folder.jsonl").string()},
        {db, "badjson", "badjson", "读取 rollout 失败：EOF while parsing a value at column 10 (line 2)"},
        {db, "none", "none", "未找到可导出的用户或助手消息"},
        {db, "latin1", "latin1", "读取 rollout 失败：stream did not contain valid UTF-8"},
        {db, "inttitle", "inttitle", "读取 rollout 失败：Invalid column type Integer at index: 0, name: title"},
    };
    for (const auto& c : cases) {
        sessions::markdown::StringSink sink;
        auto r = sessions::markdown::MarkdownExportService(c.db).export_to({c.id, "T"}, sink);
        EXPECT_EQ(r.status, sessions::markdown::ExportStatus::failed) << c.id;
        EXPECT_EQ(r.message, c.message) << c.id;
        EXPECT_EQ(r.session_id, c.session_id) << c.id;
        EXPECT_FALSE(r.file_name) << c.id;
        EXPECT_TRUE(sink.take().empty()) << c.id << ": a failed export leaves nothing in the sink";
    }
    EXPECT_FALSE(fs::exists(dir.path() / "absent.sqlite")) << "the export never creates a database";
}

TEST_F(MarkdownExport, TitlesAndFileNames) {
    const fs::path rollout = dir.path() / "r.jsonl";
    write_file(rollout, user(R"("hi")") + "\n");
    const fs::path db = dir.path() / "s.sqlite";
    const std::string r = "'" + rollout.string() + "'";
    const std::string hundred(100, 'x');
    thread_db(db, "null", "NULL", r);
    thread_db(db, "empty", "''", r);
    thread_db(db, "lines", "'  first\r\nsecond   third\n'", r);
    thread_db(db, "long", "'" + hundred + "'", r);
    thread_db(db, "dots", "'...'", r);
    thread_db(db, "unsafe", "'a/b:c'", r);
    thread_db(db, "x/y", "'t'", r);
    thread_db(db, "wide", "'" + std::string("\xe4\xbc\x9a\xe8\xaf\x9d") + "'", r);

    const struct {
        const char* id;
        const char* request_title;
        std::string heading;
        std::string file_name;
    } cases[] = {
        {"null", "Request title", "Request title", "Request title-null.md"},
        {"empty", "Request title", "Untitled session", "Untitled session-empty.md"},
        {"lines", "", "first second third", "first second third-lines.md"},
        {"long", "", hundred, std::string(80, 'x') + "-long.md"},
        {"dots", "", "...", "Untitled session-dots.md"},
        {"unsafe", "", "a/b:c", "a b c-unsafe.md"},
        {"x/y", "", "t", "t-x-y.md"},
        {"wide", "", "\xe4\xbc\x9a\xe8\xaf\x9d", "\xe4\xbc\x9a\xe8\xaf\x9d-wide.md"},
    };
    sessions::markdown::MarkdownExportService service(db);
    for (const auto& c : cases) {
        auto res = service.export_session({c.id, c.request_title});
        ASSERT_EQ(res.status, sessions::markdown::ExportStatus::exported) << c.id << ": " << res.message;
        EXPECT_EQ(res.file_name, c.file_name) << c.id;
        EXPECT_TRUE(res.markdown->starts_with("# " + c.heading + "\n\n")) << c.id << ": " << *res.markdown;
    }
}

TEST(MarkdownNames, FileNameRules) {
    const struct {
        std::string title;
        std::string id;
        std::string name;
    } cases[] = {
        {"a\x01" "b\x7f" "c", "i", "a b c-i.md"},
        {"  . spaced .  ", " id ", "spaced-id.md"},
        {"ends with dot at 80" + std::string(61, 'y') + ".", "i", "ends with dot at 80" + std::string(61, 'y') + "-i.md"},
        {std::string(79, 'z') + " .tail", "i", std::string(79, 'z') + "-i.md"},
        {"\xc2\x85x", "\xc2\x9fq", "x--q.md"},
        {"", "", "Untitled session-.md"},
    };
    for (const auto& c : cases) EXPECT_EQ(sessions::markdown::build_filename(c.title, c.id), c.name) << c.title;
    EXPECT_EQ(sessions::markdown::replace_windows_filename_chars("\"*/:<>?\\|\xc4\xaa", '_'), "_________\xc4\xaa")
        << "U+012A is not '*'";
    EXPECT_EQ(sessions::markdown::normalize_session_id("local:"), "");
    EXPECT_EQ(sessions::markdown::normalize_session_id("Local:x"), "Local:x");
    EXPECT_EQ(sessions::markdown::normalize_session_id("local:local:x"), "local:x");
}

TEST(MarkdownNames, Timestamps) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    const struct {
        const char* in;
        std::optional<std::string> out;
    } cases[] = {
        {"2024-05-01T12:34:56.789Z", "2024-05-01 12:34:56"},
        {"2024-05-01T12:34:56+02:00", "2024-05-01 10:34:56"},
        {"2024-02-29 23:59:59-00:30", "2024-03-01 00:29:59"},
        {" 2024-05-01T12:34:56Z ", "2024-05-01 12:34:56"},
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"2024-05-01T12:34:56", std::nullopt},
        {"2024-05-01", std::nullopt},
        {"2024-05-01T12:34:56.Z", std::nullopt},
        {"yesterday", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(sessions::markdown::format_timestamp(c.in), c.out) << c.in;
    ::setenv("TZ", "Asia/Shanghai", 1);
    ::tzset();
    EXPECT_EQ(sessions::markdown::format_timestamp("2024-05-01T12:34:56Z"), "2024-05-01 20:34:56");
    ::setenv("TZ", "UTC", 1);
    ::tzset();
}

TEST_F(MarkdownExport, AutomationRunsFindTheirRollout) {
    const fs::path home = dir.path() / ".codex";
    const fs::path db = home / "sqlite" / "codex-dev.db";
    sqlite_exec(db, "CREATE TABLE automation_runs(thread_id TEXT, thread_title TEXT);"
                    "INSERT INTO automation_runs VALUES('abc','Run title'),('twice','T'),('near','N'),('none',NULL);");
    const auto meta = [](const std::string& payload_id, const std::string& extra = "") {
        return R"({"type":"session_meta","payload":{"id":)" + payload_id + "}" + extra + "}\n";
    };
    write_file(home / "sessions" / "2024" / "01" / "rollout-a.jsonl",
               user(R"("ignored")") + "\n" + meta(R"("local:abc")") + user(R"("found by payload id")") + "\n");
    // Lines that are not JSON are passed over while searching (the export itself refuses them).
    write_file(home / "sessions" / "noise.jsonl", "not json at all\n[1,2]\n" + meta(R"("other")"));
    // Two files of one session: the one modified last wins.
    write_file(home / "sessions" / "old.jsonl", meta(R"("twice")") + user(R"("old")") + "\n");
    write_file(home / "archived_sessions" / "new.jsonl", meta(R"("twice")") + user(R"("new")") + "\n");
    fs::last_write_time(home / "sessions" / "old.jsonl", fs::file_time_type::clock::now() - std::chrono::hours(2));
    // The database's own folder is the nearest root: it wins over the home.
    write_file(home / "sqlite" / "sessions" / "n.jsonl", meta(R"("near")") + user(R"("nearer root")") + "\n");
    write_file(home / "sessions" / "n2.jsonl", meta(R"("near")") + user(R"("farther root")") + "\n");
    fs::last_write_time(home / "sqlite" / "sessions" / "n.jsonl", fs::file_time_type::clock::now() - std::chrono::hours(5));
    // A payload without an id falls back to the record's own id; not "rollout-" named, still found.
    write_file(home / "sessions" / "top.jsonl", R"({"type":"session_meta","id":"none","payload":{}})" "\n" + user(R"("top id")") + "\n");

    sessions::markdown::MarkdownExportService service(db);
    const struct {
        const char* id;
        const char* content;
    } cases[] = {{"abc", "found by payload id"}, {"twice", "new"}, {"near", "nearer root"}, {"none", "top id"}};
    for (const auto& c : cases) {
        auto r = service.export_session({c.id, "request"});
        ASSERT_EQ(r.status, sessions::markdown::ExportStatus::exported) << c.id << ": " << r.message;
        EXPECT_NE(r.markdown->find(c.content), std::string::npos) << c.id << ": " << *r.markdown;
    }
    EXPECT_EQ(service.export_session({"none", "request"}).file_name, "request-none.md")
        << "a NULL run title takes the request's title";
    EXPECT_EQ(service.export_session({"abc", "request"}).file_name, "Run title-abc.md");
}

TEST_F(MarkdownExport, AutomationDiscoveryErrors) {
    const fs::path home = dir.path() / ".codex";
    const fs::path db = home / "sqlite" / "a.db";
    sqlite_exec(db, "CREATE TABLE automation_runs(thread_id TEXT); INSERT INTO automation_runs VALUES('abc'),('zzz');");
    write_file(home / "sessions" / "match.jsonl", R"({"type":"session_meta","payload":{"id":"abc"}})" "\n" + user(R"("x")") + "\n");
    write_file(home / "sessions" / "latin1.jsonl", "{\"type\":\"caf\xe9\"}\n");
    fs::last_write_time(home / "sessions" / "match.jsonl", fs::file_time_type::clock::now() - std::chrono::hours(1));

    sessions::markdown::MarkdownExportService service(db);
    auto r = service.export_session({"abc", ""});
    EXPECT_EQ(r.message, "读取 rollout 失败：stream did not contain valid UTF-8")
        << "a non-UTF-8 file searched before the match fails the discovery";
    fs::remove(home / "sessions" / "latin1.jsonl");
    EXPECT_EQ(service.export_session({"zzz", ""}).message, "会话缺少 rollout 文件路径");

    // A link cycle among the rollout folders is walked once.
    fs::create_directory_symlink(home / "sessions", home / "sessions" / "loop");
    EXPECT_EQ(service.export_session({"abc", ""}).status, sessions::markdown::ExportStatus::exported);
}

TEST_F(MarkdownExport, SeveralDatabases) {
    const fs::path rollout = dir.path() / "r.jsonl";
    write_file(rollout, user(R"("hi")") + "\n");
    const fs::path first = dir.path() / "first.sqlite";
    const fs::path second = dir.path() / "second.sqlite";
    thread_db(first, "specific", "'t'", "NULL");
    thread_db(second, "only-second", "'t'", "'" + rollout.string() + "'");
    thread_db(second, "x", "'t'", "'" + rollout.string() + "'");
    const std::vector<fs::path> paths{dir.path() / "missing.sqlite", first, second};

    const struct {
        const char* id;
        sessions::markdown::ExportStatus status;
        const char* message;
    } cases[] = {
        {"only-second", sessions::markdown::ExportStatus::exported, "已导出为 Markdown：t-only-second.md"},
        {"local:nowhere", sessions::markdown::ExportStatus::failed, "未找到对应会话"},
        {"specific", sessions::markdown::ExportStatus::failed, "会话缺少 rollout 文件路径"},
    };
    for (const auto& c : cases) {
        sessions::markdown::StringSink sink;
        auto r = sessions::markdown::export_markdown_from_paths(paths, {c.id, ""}, sink);
        EXPECT_EQ(r.status, c.status) << c.id;
        EXPECT_EQ(r.message, c.message) << c.id;
    }
    sessions::markdown::StringSink sink;
    auto none = sessions::markdown::export_markdown_from_paths({dir.path() / "a.sqlite", dir.path() / "b.sqlite"}, {"local:x", ""}, sink);
    EXPECT_EQ(none.message, "未配置本地 Codex 数据库");
    EXPECT_EQ(none.session_id, "x");
}

TEST(MarkdownRender, DocumentShape) {
    std::vector<sessions::markdown::Message> messages{{"first  ", "2024-01-01 00:00:00", "User"}, {"second", std::nullopt, "Assistant"}};
    EXPECT_EQ(sessions::markdown::render_markdown("T", messages),
              "# T\n\n### User\n_2024-01-01 00:00:00_\n\nfirst\n\n### Assistant\n\nsecond\n");
}
