// Session delete with its JSON backup, over databases built from SQL text: what is
// captured, what is removed, what a failure leaves behind.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>

#include "tessalo/platform/clock.hpp"
#include "tessalo/data/sessions/store/store.hpp"
#include "support/sqlite_fixture.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::sqlite_exec;
using testsupport::sqlite_rows;
using testsupport::write_file;

namespace {

constexpr std::int64_t kNowMs = 1700000000123;

class StorageDelete : public ::testing::Test {
protected:
    void SetUp() override { platform::Clock::set_override(platform::Clock::Fixed{kNowMs, 0}); }
    void TearDown() override { platform::Clock::set_override(std::nullopt); }

    fs::path home() const { return dir.path() / ".codex"; }
    fs::path backups() const { return dir.path() / "state" / "backups"; }
    fs::path rollout(const std::string& name) const { return home() / "sessions" / "2024" / "01" / "01" / name; }

    /// A `threads` database with every table that hangs on a thread.
    void full_threads_db(const fs::path& db) const {
        write_file(rollout("rollout-t1.jsonl"), "line1\nline2\n");
        sqlite_exec(db, "CREATE TABLE threads(id TEXT PRIMARY KEY, title TEXT, rollout_path TEXT, cwd TEXT, score REAL, "
                        "icon BLOB, note TEXT, updated_at_ms INTEGER);"
                        "INSERT INTO threads VALUES('t1','Thread one','" + rollout("rollout-t1.jsonl").string() +
                            "','/work',1.5,X'00FF10',CAST(X'61FF62' AS TEXT),1700000000000);"
                        "INSERT INTO threads VALUES('t2','Other','',NULL,NULL,NULL,NULL,1);"
                        "CREATE TABLE thread_dynamic_tools(thread_id TEXT, name TEXT);"
                        "INSERT INTO thread_dynamic_tools VALUES('t1','tool'),('t2','other');"
                        "CREATE TABLE thread_goals(thread_id TEXT, goal TEXT); INSERT INTO thread_goals VALUES('t2','g');"
                        "CREATE TABLE thread_spawn_edges(parent_thread_id TEXT, child_thread_id TEXT);"
                        "INSERT INTO thread_spawn_edges VALUES('t1','c1'),('p0','t1'),('t2','c2');"
                        "CREATE TABLE stage1_outputs(thread_id TEXT, output TEXT, weight REAL);"
                        "INSERT INTO stage1_outputs VALUES('t1','o',9e999);"
                        "CREATE TABLE agent_job_items(id INTEGER, assigned_thread_id TEXT);"
                        "INSERT INTO agent_job_items VALUES(1,'t1'),(2,'t2');");
    }

    sessions::store::DeleteResult remove(const std::vector<fs::path>& dbs, const std::string& id) const {
        return sessions::store::delete_local_from_paths(dbs, backups(), home(), id);
    }

    /// The backup text with the token and the temporary folder written as placeholders.
    std::string normalised_backup(const sessions::store::DeleteResult& r) const {
        std::string text = read_file(*r.backup_path);
        text = std::regex_replace(text, std::regex("1700000000-[0-9a-f]{32}"), "<TOKEN>");
        std::string out;
        const std::string base = dir.path().string();
        for (std::size_t at = 0;;) {
            auto hit = text.find(base, at);
            out += text.substr(at, hit == std::string::npos ? std::string::npos : hit - at);
            if (hit == std::string::npos) break;
            out += "<HOME>";
            at = hit + base.size();
        }
        return out;
    }

    testsupport::TempDir dir;
};

std::string golden(const char* name) {
    return read_file(fs::path(TESSALO_SOURCE_DIR) / "libs/tessalo/data/sessions/store/tests/golden" / name);
}

}  // namespace

TEST_F(StorageDelete, ThreadsLayoutWithBackup) {
    const fs::path db = home() / "state_5.sqlite";
    full_threads_db(db);
    auto r = remove({db}, "local:t1");
    ASSERT_EQ(r.status, sessions::DeleteStatus::local_deleted) << r.message;
    EXPECT_EQ(r.session_id, "t1") << "after the backup the result speaks of the id without its prefix";
    EXPECT_EQ(r.message, "已从本地存储删除");
    ASSERT_TRUE(r.undo_token && r.backup_path);
    EXPECT_TRUE(std::regex_match(*r.undo_token, std::regex("1700000000-[0-9a-f]{32}"))) << *r.undo_token;
    EXPECT_EQ(*r.backup_path, (backups() / (*r.undo_token + ".json")).string());

    EXPECT_EQ(normalised_backup(r), golden("threads-delete-backup.json"))
        << "BLOBs as base64, bad UTF-8 replaced, an infinite REAL as null, no final newline";
    struct stat st{};
    ASSERT_EQ(::stat(r.backup_path->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the backup holds whole conversations";
    ASSERT_EQ(::stat(backups().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const std::pair<const char*, std::vector<std::string>> remaining[] = {
        {"SELECT id FROM threads", {"t2"}},
        {"SELECT thread_id FROM thread_dynamic_tools", {"t2"}},
        {"SELECT thread_id FROM thread_goals", {"t2"}},
        {"SELECT parent_thread_id || '>' || child_thread_id FROM thread_spawn_edges", {"t2>c2"}},
        {"SELECT count(*) FROM stage1_outputs", {"0"}},
        {"SELECT id || ':' || ifnull(assigned_thread_id, 'NULL') FROM agent_job_items ORDER BY id", {"1:NULL", "2:t2"}},
    };
    for (const auto& [sql, rows] : remaining) EXPECT_EQ(sqlite_rows(db, sql), rows) << sql;
    EXPECT_FALSE(fs::exists(rollout("rollout-t1.jsonl")));
}

TEST_F(StorageDelete, TriggerAbortRollsBackEverything) {
    const fs::path db = home() / "state_5.sqlite";
    full_threads_db(db);
    sqlite_exec(db, "CREATE TRIGGER keep BEFORE DELETE ON threads BEGIN SELECT RAISE(ABORT, 'kept by trigger'); END;");
    const auto before = sqlite_rows(db, "SELECT (SELECT count(*) FROM threads) || (SELECT count(*) FROM thread_dynamic_tools)"
                                        " || (SELECT count(*) FROM thread_spawn_edges) || (SELECT count(*) FROM stage1_outputs)"
                                        " || (SELECT count(*) FROM agent_job_items WHERE assigned_thread_id IS NOT NULL)");
    auto r = remove({db}, "t1");
    EXPECT_EQ(r.status, sessions::DeleteStatus::failed);
    EXPECT_EQ(r.message, "kept by trigger");
    EXPECT_EQ(r.session_id, "t1");
    ASSERT_TRUE(r.undo_token && r.backup_path) << "the backup was written before the transaction";
    EXPECT_TRUE(fs::exists(*r.backup_path));
    EXPECT_EQ(sqlite_rows(db, "SELECT (SELECT count(*) FROM threads) || (SELECT count(*) FROM thread_dynamic_tools)"
                              " || (SELECT count(*) FROM thread_spawn_edges) || (SELECT count(*) FROM stage1_outputs)"
                              " || (SELECT count(*) FROM agent_job_items WHERE assigned_thread_id IS NOT NULL)"),
              before)
        << "the related deletes and the job update ran before the trigger fired and are rolled back";
    EXPECT_EQ(read_file(rollout("rollout-t1.jsonl")), "line1\nline2\n") << "files are removed only after the commit";
}

TEST_F(StorageDelete, RolloutFilesTakenAndRemoved) {
    const fs::path db = home() / "state_5.sqlite";
    const fs::path outside = dir.path() / "elsewhere" / "rollout-x.jsonl";
    write_file(rollout("rollout-a.jsonl"), "a");
    write_file(rollout("notes.jsonl"), "n");
    write_file(outside, "x");
    write_file(rollout("target.jsonl"), "t");
    fs::create_symlink(rollout("target.jsonl"), rollout("rollout-link.jsonl"));
    fs::create_directories(home() / "archived_sessions");
    write_file(home() / "archived_sessions" / "rollout-b.jsonl", "b");
    sqlite_exec(db, "CREATE TABLE threads(id TEXT, title TEXT, rollout_path TEXT);"
                    "INSERT INTO threads VALUES('ok','','" + rollout("rollout-a.jsonl").string() + "'),"
                    "('missing','','" + rollout("rollout-gone.jsonl").string() + "'),"
                    "('named','','" + rollout("notes.jsonl").string() + "'),"
                    "('outside','','" + outside.string() + "'),"
                    "('link','','" + rollout("rollout-link.jsonl").string() + "'),"
                    "('dir','','" + (home() / "sessions").string() + "'),"
                    "('archived','','" + (home() / "archived_sessions" / "rollout-b.jsonl").string() + "'),"
                    "('int','',42);");
    const struct {
        const char* id;
        fs::path file;
        bool backed_up;
        bool removed;
    } cases[] = {
        {"ok", rollout("rollout-a.jsonl"), true, true},
        {"missing", rollout("rollout-gone.jsonl"), false, false},
        {"named", rollout("notes.jsonl"), true, false},
        {"outside", outside, true, false},
        {"link", rollout("rollout-link.jsonl"), false, false},
        {"dir", home() / "sessions", false, false},
        {"archived", home() / "archived_sessions" / "rollout-b.jsonl", true, true},
        {"int", {}, false, false},
    };
    for (const auto& c : cases) {
        const bool existed = !c.file.empty() && fs::exists(c.file);
        auto r = remove({db}, c.id);
        ASSERT_EQ(r.status, sessions::DeleteStatus::local_deleted) << c.id << ": " << r.message;
        const std::string backup = read_file(*r.backup_path);
        EXPECT_EQ(backup.find("\"__files\"") != std::string::npos, c.backed_up)
            << c.id << ": only a regular file is copied, never a link's target";
        if (existed) {
            EXPECT_EQ(!fs::exists(c.file), c.removed) << c.id;
        }
    }
    EXPECT_TRUE(fs::exists(rollout("target.jsonl"))) << "a link's target is never removed";
}

TEST_F(StorageDelete, OtherLayouts) {
    const fs::path runs = home() / "sqlite" / "runs.db";
    sqlite_exec(runs, "CREATE TABLE automation_runs(thread_id TEXT, status TEXT); INSERT INTO automation_runs VALUES('r1','done');"
                      "CREATE TABLE inbox_items(thread_id TEXT, body BLOB); INSERT INTO inbox_items VALUES('only-inbox', X'01');");
    auto inbox = remove({runs}, "local:only-inbox");
    EXPECT_EQ(inbox.status, sessions::DeleteStatus::local_deleted) << inbox.message;
    EXPECT_NE(read_file(*inbox.backup_path).find("\"automation_runs\": [],"), std::string::npos);
    EXPECT_EQ(sqlite_rows(runs, "SELECT count(*) FROM inbox_items"), std::vector<std::string>{"0"});
    auto none = remove({runs}, "local:nothing");
    EXPECT_EQ(none.message, "Thread not found in local storage");
    EXPECT_EQ(none.session_id, "local:nothing") << "failures before the backup keep the id as given";
    EXPECT_FALSE(none.undo_token);

    const fs::path legacy = home() / "legacy.sqlite";
    sqlite_exec(legacy, "CREATE TABLE sessions(id TEXT, title TEXT); INSERT INTO sessions VALUES('local:s','x'),('s','y');");
    auto old = remove({legacy}, "local:s");
    EXPECT_EQ(old.status, sessions::DeleteStatus::local_deleted) << old.message;
    EXPECT_EQ(old.session_id, "local:s") << "the legacy layout keeps the prefix";
    EXPECT_NE(read_file(*old.backup_path).find("\"messages\": []"), std::string::npos);
    EXPECT_EQ(sqlite_rows(legacy, "SELECT id FROM sessions"), std::vector<std::string>{"s"});
    EXPECT_EQ(remove({legacy}, "gone").message, "Session not found in local storage");

    const fs::path odd = home() / "odd.sqlite";
    sqlite_exec(odd, "CREATE TABLE inbox_items(thread_id TEXT);");
    EXPECT_EQ(remove({odd}, "x").message, "Unsupported local storage schema");
}

TEST_F(StorageDelete, SeveralDatabases) {
    const fs::path a = home() / "sqlite" / "a.db";
    const fs::path b = home() / "state_5.sqlite";
    for (const auto& db : {a, b}) {
        sqlite_exec(db, "CREATE TABLE threads(id TEXT, title TEXT, rollout_path TEXT); INSERT INTO threads VALUES('both','','');");
    }
    sqlite_exec(a, "INSERT INTO threads VALUES('only-a','','');");
    auto both = remove({a, b}, "both");
    EXPECT_EQ(both.status, sessions::DeleteStatus::local_deleted);
    EXPECT_EQ(both.message, "已从 2 个本地存储删除");
    ASSERT_TRUE(both.backup_path);
    EXPECT_NE(read_file(*both.backup_path).find(b.string()), std::string::npos) << "the second database's backup";
    EXPECT_EQ(std::distance(fs::directory_iterator(backups()), fs::directory_iterator()), 2);

    EXPECT_EQ(remove({a, home() / "nothing.sqlite"}, "absent").message,
              "Database not found: " + (home() / "nothing.sqlite").string())
        << "the latest failure wins while nothing was deleted";
    auto none = remove({}, "local:x");
    EXPECT_EQ(none.message, "Thread not found in local storage");
    EXPECT_EQ(none.session_id, "local:x");

    // Removed from one database, refused by another that holds it: reported, not a success.
    sqlite_exec(b, "INSERT INTO threads VALUES('split','',''); CREATE TRIGGER keep BEFORE DELETE ON threads "
                   "BEGIN SELECT RAISE(ABORT, 'kept'); END;");
    sqlite_exec(a, "INSERT INTO threads VALUES('split','','');");
    auto split = remove({a, b}, "split");
    EXPECT_EQ(split.status, sessions::DeleteStatus::partial);
    EXPECT_EQ(split.message, "已从本地存储删除，但 1 个本地存储删除失败：" + b.string() + ": kept");
    EXPECT_EQ(sqlite_rows(a, "SELECT count(*) FROM threads WHERE id = 'split'"), std::vector<std::string>{"0"});
}

TEST_F(StorageDelete, BackupFailureChangesNothing) {
    const fs::path db = home() / "state_5.sqlite";
    full_threads_db(db);
    write_file(backups(), "a file where the folder should be");
    auto r = remove({db}, "t1");
    EXPECT_EQ(r.status, sessions::DeleteStatus::failed);
    EXPECT_EQ(r.message, "failed to create backup directory " + backups().string());
    EXPECT_FALSE(r.undo_token);
    EXPECT_EQ(sqlite_rows(db, "SELECT count(*) FROM threads"), std::vector<std::string>{"2"});
    EXPECT_TRUE(fs::exists(rollout("rollout-t1.jsonl")));
}

TEST_F(StorageDelete, JobItemsWithoutAssignmentColumnStopTheDelete) {
    const fs::path db = home() / "state_5.sqlite";
    sqlite_exec(db, "CREATE TABLE threads(id TEXT, title TEXT, rollout_path TEXT); INSERT INTO threads VALUES('t','','');"
                    "CREATE TABLE agent_job_items(id INTEGER);");
    auto r = remove({db}, "t");
    EXPECT_EQ(r.status, sessions::DeleteStatus::failed) << "its rows cannot be selected for the backup, so nothing is deleted";
    EXPECT_EQ(r.message, "no such column: assigned_thread_id");
    EXPECT_EQ(sqlite_rows(db, "SELECT count(*) FROM threads"), std::vector<std::string>{"1"});
}

TEST(StorageRows, SelectDictsAndValues) {
    testsupport::TempDir dir;
    const fs::path db = dir.path() / "v.sqlite";
    sqlite_exec(db, "CREATE TABLE t(a, b, c); INSERT INTO t VALUES(1, 2.25, 'x'), (NULL, -9e999, X'');");
    auto conn = codex_sqlite::Connection::open(db, codex_sqlite::OpenMode::read_only);
    ASSERT_TRUE(conn);
    auto rows = sessions::store::select_dicts(*conn, "SELECT a, b, c, a AS c FROM t WHERE ?1 = ?1", "p");
    ASSERT_TRUE(rows) << rows.error().full();
    EXPECT_EQ(json::write_compact(*rows), R"([{"a":1,"b":2.25,"c":1},{"a":null,"b":null,"c":null}])")
        << "a repeated column keeps its first place and its last value";
    auto two = sessions::store::select_dicts(*conn, "SELECT * FROM t WHERE a = ?1 OR b = ?2", "p");
    EXPECT_FALSE(two);
}
