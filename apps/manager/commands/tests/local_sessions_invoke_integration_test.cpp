// The three local-session commands through the built tessalo-invoke, in a private HOME
// with a Codex home built from SQL text and JSON lines.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>

#include "support/invoke.hpp"
#include "support/sqlite_fixture.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::sqlite_exec;
using testsupport::sqlite_rows;
using testsupport::write_file;

namespace {

fs::path golden_dir() { return fs::path(TESSALO_SOURCE_DIR) / "apps/manager/commands/tests/golden"; }

/// `text` with every occurrence of `from` replaced by `to`.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

class LocalSessionsInvoke : public ::testing::Test {
protected:
    fs::path codex() const { return home.path() / ".codex"; }
    fs::path state() const { return home.path() / ".davaz-irozuvo-rorave"; }

    testsupport::InvokeResult invoke(const std::string& name, const std::string& args,
                                     std::map<std::string, std::string> extra = {}) const {
        extra.emplace("TZ", "UTC");
        return testsupport::run_invoke_env({name, args}, home.path(), extra);
    }

    /// A Codex home holding every layout the listing meets.
    void every_layout() const {
        const fs::path sessions = codex() / "sessions" / "2024" / "05" / "01";
        write_file(sessions / "rollout-t1.jsonl",
                   R"({"type":"session_meta","payload":{"id":"t1"}})" "\n"
                   R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"Fix it"}]}})" "\n");
        sqlite_exec(codex() / "state_5.sqlite",
                    "CREATE TABLE threads(id TEXT PRIMARY KEY, rollout_path TEXT, created_at INTEGER, updated_at INTEGER,"
                    " model_provider TEXT, cwd TEXT, title TEXT, archived INTEGER);"
                    "INSERT INTO threads VALUES('t1','" + (sessions / "rollout-t1.jsonl").string() +
                        "',1714500000,1714560000,'openai','/work/app','Fix the build',0),"
                        "('t2','',1714400000,1714400000,'pellory','/work/lib','Archived chat',1),"
                        "('shared','',NULL,NULL,NULL,NULL,'From threads',NULL);");
        sqlite_exec(codex() / "sqlite" / "codex-dev.db",
                    "CREATE TABLE automation_runs(thread_id TEXT, thread_title TEXT, source_cwd TEXT, status TEXT,"
                    " updated_at INTEGER, created_at INTEGER);"
                    "INSERT INTO automation_runs VALUES('run-1','Nightly report','/work/ops','ARCHIVED',NULL,1714000000000),"
                    "('shared','From automation','/work/x','open',1714600000000,NULL),('', 'no id','','',1,1);");
        sqlite_exec(codex() / "sqlite" / "inbox.db", "CREATE TABLE inbox_items(thread_id TEXT, body TEXT);");
        sqlite_exec(codex() / "sqlite" / "legacy.sqlite",
                    "CREATE TABLE sessions(id TEXT, title TEXT); CREATE TABLE messages(session_id TEXT, body TEXT);"
                    "CREATE TABLE threads(id TEXT, title TEXT, rollout_path TEXT);");
        sqlite_exec(codex() / "sqlite" / "typed.sqlite3",
                    "CREATE TABLE threads(id TEXT, title, rollout_path TEXT); INSERT INTO threads VALUES('n', 12, '');");
    }

    testsupport::TempDir home;
};

}  // namespace

TEST_F(LocalSessionsInvoke, ListEqualsGolden) {
    every_layout();
    auto r = invoke("list_local_sessions", "{}");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(replace_all(r.answer(), codex().string(), "<CODEX_HOME>"),
              read_file(golden_dir() / "list_local_sessions.json"));
    EXPECT_FALSE(fs::exists(state() / "backups")) << "listing writes nothing";
}

TEST_F(LocalSessionsInvoke, ListOfAnEmptyHome) {
    auto r = invoke("list_local_sessions", "{}");
    EXPECT_EQ(r.answer(), R"({"status":"ok","message":"已读取 0 个本地会话。","dbPath":")" +
                              (codex() / "state_5.sqlite").string() + R"(","dbPaths":[")" +
                              (codex() / "state_5.sqlite").string() + R"("],"sessions":[]})");
    EXPECT_FALSE(fs::exists(codex() / "state_5.sqlite"));
}

TEST_F(LocalSessionsInvoke, DeleteAnswersAndLogs) {
    every_layout();
    const fs::path rollout = codex() / "sessions" / "2024" / "05" / "01" / "rollout-t1.jsonl";
    const fs::path foreign = home.path() / "other.sqlite";
    sqlite_exec(foreign, "CREATE TABLE threads(id TEXT, title TEXT, rollout_path TEXT); INSERT INTO threads VALUES('t1','','');");

    auto r = invoke("delete_local_session",
                    R"({"request":{"sessionId":"  local:t1 ","title":"Fix the build","dbPath":")" + foreign.string() + R"("}})");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::regex shape(R"re(\{"status":"ok","message":"已从本地存储删除","status":"local_deleted","session_id":"t1",)re"
                           R"re("message":"已从本地存储删除","undo_token":"(\d+-[0-9a-f]{32})","backup_path":"([^"]+)"\})re");
    std::smatch m;
    const std::string answer = r.answer();
    ASSERT_TRUE(std::regex_match(answer, m, shape)) << answer;
    EXPECT_EQ(m[2].str(), (state() / "backups" / (m[1].str() + ".json")).string());
    struct stat st{};
    ASSERT_EQ(::stat(m[2].str().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists(rollout));
    EXPECT_EQ(sqlite_rows(codex() / "state_5.sqlite", "SELECT count(*) FROM threads WHERE id = 't1'"),
              std::vector<std::string>{"0"});
    EXPECT_EQ(sqlite_rows(foreign, "SELECT count(*) FROM threads"), std::vector<std::string>{"1"})
        << "a dbPath that is not one of the Codex home's session databases is not opened";

    const std::string log = read_file(state() / "tessalo.log");
    const std::string candidates = R"(["<C>/sqlite/codex-dev.db","<C>/sqlite/inbox.db","<C>/sqlite/legacy.sqlite",)"
                                   R"("<C>/sqlite/typed.sqlite3","<C>/state_5.sqlite"])";
    EXPECT_NE(replace_all(log, codex().string(), "<C>")
                  .find(R"("event":"manager.delete_local_session.start","detail":{"session_id":"local:t1","title":"Fix the build",)"
                        R"("requested_db_path":")" + foreign.string() + R"(","candidate_paths":)" + candidates + "}}"),
              std::string::npos)
        << log;
    EXPECT_NE(replace_all(log, codex().string(), "<C>")
                  .find(R"("event":"manager.delete_local_session.finish","detail":{"session_id":"local:t1",)"
                        R"("final_status":"LocalDeleted","final_message":"已从本地存储删除","candidate_paths":)" +
                        candidates + "}}"),
              std::string::npos)
        << log;

    // A known dbPath goes first; blanks are refused before anything is touched or logged.
    auto again = invoke("delete_local_session", R"({"request":{"sessionId":"run-1","title":"","dbPath":")" +
                                                    (codex() / "state_5.sqlite").string() + R"("}})");
    EXPECT_NE(again.answer().find(R"("status":"local_deleted","session_id":"run-1")"), std::string::npos) << again.answer();
    EXPECT_NE(replace_all(read_file(state() / "tessalo.log"), codex().string(), "<C>")
                  .find(R"("candidate_paths":["<C>/state_5.sqlite","<C>/sqlite/codex-dev.db")"),
              std::string::npos);
    const auto lines_before = read_file(state() / "tessalo.log").size();
    auto blank = invoke("delete_local_session", R"({"request":{"sessionId":"  ","title":"x"}})");
    EXPECT_EQ(blank.answer(), R"({"status":"failed","message":"会话 ID 不能为空。","status":"failed","session_id":"",)"
                              R"("message":"会话 ID 不能为空。","undo_token":null,"backup_path":null})");
    EXPECT_EQ(read_file(state() / "tessalo.log").size(), lines_before);

    auto missing = invoke("delete_local_session", R"({"request":{"sessionId":"nope","title":""}})");
    EXPECT_EQ(missing.answer(), R"({"status":"failed","message":"Thread not found in local storage","status":"failed",)"
                                R"("session_id":"nope","message":"Thread not found in local storage","undo_token":null,"backup_path":null})");
}

TEST_F(LocalSessionsInvoke, ExportEqualsGolden) {
    const fs::path rollout = codex() / "sessions" / "2024" / "05" / "01" / "rollout-e1.jsonl";
    write_file(rollout,
               "{\"timestamp\":\"2024-05-01T08:00:00.000Z\",\"type\":\"session_meta\",\"payload\":{\"id\":\"e1\",\"cwd\":\"/work/app\"}}\r\n"
               "{\"timestamp\":\"2024-05-01T08:00:01.250Z\",\"type\":\"response_item\",\"payload\":{\"type\":\"message\",\"role\":\"developer\",\"content\":[{\"type\":\"input_text\",\"text\":\"<permissions>\"}]}}\r\n"
               "{\"timestamp\":\"2024-05-01T08:00:02.500Z\",\"type\":\"response_item\",\"payload\":{\"type\":\"message\",\"role\":\"user\",\"content\":[{\"type\":\"input_text\",\"text\":\"Why does the build fail?\\r\\nSee the screenshot.\"},{\"type\":\"input_image\",\"image_url\":\"data:image/png;base64,iVBORw0KGgo=\"},{\"type\":\"input_image\",\"image_url\":\"https://example.test/shot.png\"}]}}\r\n"
               "{\"timestamp\":\"2024-05-01T08:00:03Z\",\"type\":\"response_item\",\"payload\":{\"type\":\"reasoning\",\"summary\":[],\"encrypted_content\":\"gAAAA\"}}\r\n"
               "{\"timestamp\":\"2024-05-01T08:00:04Z\",\"type\":\"response_item\",\"payload\":{\"type\":\"function_call\",\"name\":\"shell\",\"arguments\":\"{}\",\"call_id\":\"c1\"}}\r\n"
               "\r\n"
               "{\"timestamp\":\"2024-05-01T08:00:09.999Z\",\"type\":\"response_item\",\"payload\":{\"type\":\"message\",\"role\":\"assistant\",\"content\":[{\"type\":\"output_text\",\"text\":\"The linker cannot find `libfoo`.\\n\\n```sh\\nsudo apt install libfoo-dev\\n```\\n\"}]}}\r\n"
               "{\"type\":\"event_msg\",\"payload\":{\"type\":\"token_count\"}}\r\n");
    const std::string title = "Build failure on the release branch: linker cannot find libfoo when cross-compiling for arm64 / aarch64";
    sqlite_exec(codex() / "state_5.sqlite",
                "CREATE TABLE threads(id TEXT, title TEXT, rollout_path TEXT);"
                "INSERT INTO threads VALUES('e1','" + title + "','" + rollout.string() + "');");
    const fs::path out = home.path() / "exports";
    fs::create_directories(out);

    auto r = invoke("export_local_sessions", R"({"request":{"directory":" )" + out.string() +
                                                 R"( ","sessions":[{"sessionId":"local:e1","title":"ignored","dbPath":null}]}})");
    const std::string name = "Build failure on the release branch linker cannot find libfoo when cross-compili-e1.md";
    EXPECT_EQ(r.answer(), R"({"status":"ok","message":"已导出 1 个会话。","exportedCount":1,"failedCount":0,"files":[")" +
                              (out / name).string() + R"("],"failures":[]})");
    EXPECT_EQ(read_file(out / name), read_file(golden_dir() / "session-export.md"));
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1) << "no partial file is left";
}

TEST_F(LocalSessionsInvoke, ExportFailures) {
    every_layout();
    const fs::path out = home.path() / "exports";
    fs::create_directories(out);
    write_file(home.path() / "a-file", "x");
    const std::string empty_payload = R"("exportedCount":0,"failedCount":0,"files":[],"failures":[]})";
    const struct {
        std::string args;
        std::string answer;
    } refused[] = {
        {R"({"request":{"directory":"   ","sessions":[]}})", R"({"status":"failed","message":"导出目录不能为空。",)" + empty_payload},
        {R"({"request":{"directory":")" + (home.path() / "nowhere").string() + R"(","sessions":[{"sessionId":"t1"}]}})",
         R"({"status":"failed","message":"导出目录不存在或不是文件夹。",)" + empty_payload},
        {R"({"request":{"directory":")" + (home.path() / "a-file").string() + R"(","sessions":[{"sessionId":"t1"}]}})",
         R"({"status":"failed","message":"导出目录不存在或不是文件夹。",)" + empty_payload},
        {R"({"request":{"directory":")" + out.string() + R"(","sessions":[]}})",
         R"({"status":"failed","message":"请先选择要导出的会话。",)" + empty_payload},
    };
    for (const auto& c : refused) EXPECT_EQ(invoke("export_local_sessions", c.args).answer(), c.answer) << c.args;

    // A malformed line after a message: the failure leaves no file, partial or whole.
    const fs::path broken = codex() / "sessions" / "rollout-broken.jsonl";
    write_file(broken, R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"hi"}]}})"
                       "\n{oops\n");
    sqlite_exec(codex() / "state_5.sqlite", "INSERT INTO threads(id, rollout_path, title) VALUES('broken','" + broken.string() + "','Broken');");
    auto bad = invoke("export_local_sessions", R"({"request":{"directory":")" + out.string() +
                                                   R"(","sessions":[{"sessionId":"broken","title":""}]}})");
    EXPECT_EQ(bad.answer(), R"({"status":"failed","message":"已导出 0 个会话，1 个失败。","exportedCount":0,"failedCount":1,)"
                            R"re("files":[],"failures":["broken：读取 rollout 失败：key must be a string at column 2 (line 2)"]})re");
    EXPECT_TRUE(fs::is_empty(out));

    auto mixed = invoke("export_local_sessions",
                        R"({"request":{"directory":")" + out.string() + R"(","sessions":[)"
                        R"({"sessionId":"t1","title":"A"},{"sessionId":"t1","title":"B"},{"sessionId":" ","title":"blank id"},)"
                        R"({"sessionId":" missing ","title":"  "},{"sessionId":"t2","title":"Archived chat"}]}})");
    const std::string written = (out / "Fix the build-t1.md").string();
    EXPECT_EQ(mixed.answer(), R"({"status":"failed","message":"已导出 2 个会话，3 个失败。","exportedCount":2,"failedCount":3,)"
                              R"("files":[")" + written + R"(",")" + written + R"("],"failures":["会话 ID 不能为空。",)"
                              R"("missing：不支持当前本地存储结构","Archived chat：会话缺少 rollout 文件路径"]})")
        << "the same file name twice: the second replaces the first; a session in no database keeps the specific "
           "failure of the inbox-only database over the not-found of the others";
}
