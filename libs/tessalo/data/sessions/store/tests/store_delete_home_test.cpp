// A delete across every Codex database of a home (the tables found by their columns), the
// backup that puts the removed rows back, and deletes killed at each write step and run
// again.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "tessalo/data/codex_sqlite/codex_sqlite.hpp"
#include "tessalo/base/base64.hpp"
#include "tessalo/core/json/json.hpp"
#include "tessalo/data/sessions/store/store.hpp"
#include "support/sqlite_fixture.hpp"
#include "support/temp_home.hpp"
#include "support/write_fault.hpp"

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::sqlite_exec;
using testsupport::sqlite_rows;
using testsupport::write_file;

namespace {

/// The databases of a Codex 0.169 home with the tables that name a thread, plus a table
/// of a newer Codex that only says so by its `thread_id` column.
struct Database {
    const char* file;
    const char* schema;
};
const Database kDatabases[] = {
    {"state_5.sqlite",
     "CREATE TABLE _sqlx_migrations(version INTEGER PRIMARY KEY, description TEXT);"
     "CREATE TABLE threads(id TEXT PRIMARY KEY, title TEXT, rollout_path TEXT, model_provider TEXT, "
     "updated_at_ms INTEGER, preview TEXT);"
     "CREATE TABLE thread_read_receipts(thread_id TEXT, read_at_ms INTEGER);"
     "CREATE TABLE thread_dynamic_tools(thread_id TEXT, name TEXT);"
     "CREATE TABLE thread_attachments(thread_id TEXT, path TEXT);"
     "CREATE TABLE guardian_review_feedback(thread_id TEXT, feedback TEXT);"
     "CREATE TABLE thread_spawn_edges(parent_thread_id TEXT, child_thread_id TEXT);"
     "CREATE TABLE thread_pins_from_a_newer_codex(thread_id TEXT, pinned INTEGER);"},
    {"thread_history_1.sqlite",
     "CREATE TABLE _sqlx_migrations(version INTEGER PRIMARY KEY, description TEXT);"
     "CREATE TABLE thread_items(thread_id TEXT, seq INTEGER, item_json TEXT);"
     "CREATE TABLE thread_turns(thread_id TEXT, turn_id TEXT);"
     "CREATE TABLE thread_history_projection_state(thread_id TEXT PRIMARY KEY, cursor INTEGER);"
     "CREATE TABLE thread_realtime_items(thread_id TEXT, item BLOB);"},
    {"goals_1.sqlite",
     "CREATE TABLE _sqlx_migrations(version INTEGER PRIMARY KEY, description TEXT);"
     "CREATE TABLE thread_goals(thread_id TEXT, goal TEXT);"
     "CREATE TABLE thread_goal_continuation_deferrals(thread_id TEXT, until_ms INTEGER);"},
    {"queue_1.sqlite",
     "CREATE TABLE _sqlx_migrations(version INTEGER PRIMARY KEY, description TEXT);"
     "CREATE TABLE queued_items(thread_id TEXT, body TEXT);"
     "CREATE TABLE queued_thread_revisions(thread_id TEXT, revision INTEGER);"},
    {"memories_1.sqlite",
     "CREATE TABLE _sqlx_migrations(version INTEGER PRIMARY KEY, description TEXT);"
     "CREATE TABLE stage1_outputs(thread_id TEXT, summary TEXT);"},
    {"logs_2.sqlite",
     "CREATE TABLE _sqlx_migrations(version INTEGER PRIMARY KEY, description TEXT);"
     "CREATE TABLE logs(id INTEGER PRIMARY KEY, thread_id TEXT, message TEXT);"},
};

std::vector<std::string> tables_of(const fs::path& db) {
    return sqlite_rows(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
}

std::vector<std::string> columns_of(const fs::path& db, const std::string& table) {
    return sqlite_rows(db, "SELECT name FROM pragma_table_info('" + table + "')");
}

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

class StorageDeleteHome : public ::testing::Test {
protected:
    fs::path home() const { return dir.path() / ".codex"; }
    fs::path backups() const { return dir.path() / "state" / "backups"; }
    fs::path rollout(const std::string& id) const {
        return home() / "sessions/2026/03/01" / ("rollout-2026-03-01T10-00-00-" + id + ".jsonl");
    }

    /// Every database in WAL mode as Codex keeps them, with rows of threads tid-one and tid-two in
    /// each table that names a thread (tid-one's text says "secret" so that any leftover shows).
    void build_home() const {
        for (const auto& d : kDatabases) sqlite_exec(home() / d.file, std::string("PRAGMA journal_mode=WAL;") + d.schema);
        for (const std::string id : {"tid-one", "tid-two"}) {
            write_file(rollout(id), "{\"type\":\"session_meta\",\"payload\":{\"id\":\"" + id + "\"}}\n");
            sqlite_exec(home() / "state_5.sqlite",
                        "INSERT INTO threads VALUES('" + id + "','title " + id + "'," + quoted(rollout(id).string()) +
                            ",'openai',1,'preview secret of " + id + "');"
                            "INSERT INTO thread_spawn_edges VALUES('" + id + "','child-of-" + id + "'),('parent-of-" + id +
                            "','" + id + "');");
            for (const auto& d : kDatabases) {
                const fs::path db = home() / d.file;
                for (const auto& table : tables_of(db)) {
                    const auto columns = columns_of(db, table);
                    if (std::find(columns.begin(), columns.end(), "thread_id") == columns.end()) continue;
                    std::string values;
                    for (const auto& c : columns) {
                        if (!values.empty()) values += ',';
                        if (c == "thread_id") values += quoted(id);
                        else if (table == "logs" && c == "id") values += "NULL";
                        else values += quoted("secret " + c + " of " + id);
                    }
                    sqlite_exec(db, "INSERT INTO \"" + table + "\" VALUES(" + values + ");");
                }
            }
        }
        sqlite_exec(home() / "state_5.sqlite", "INSERT INTO _sqlx_migrations VALUES(1, 'init');");
    }

    /// Every row of every table of every database, as sorted text, keyed by file and table.
    std::map<std::string, std::vector<std::string>> dump() const {
        std::map<std::string, std::vector<std::string>> out;
        for (const auto& d : kDatabases) {
            const fs::path db = home() / d.file;
            for (const auto& table : tables_of(db)) {
                auto rows = sqlite_rows(db, "SELECT * FROM \"" + table + "\"");
                std::sort(rows.begin(), rows.end());
                out[std::string(d.file) + "/" + table] = std::move(rows);
            }
        }
        return out;
    }

    /// The rows of the dump that belong to thread `id`, or with `keep_others` those that do not.
    static std::map<std::string, std::vector<std::string>> rows_of(std::map<std::string, std::vector<std::string>> all,
                                                                  const std::string& id, bool keep_others) {
        for (auto& [name, rows] : all) {
            std::erase_if(rows, [&](const std::string& r) { return (r.find(id) != std::string::npos) == keep_others; });
        }
        return all;
    }

    /// Puts the rows of a backup back into their databases, as a user restoring by hand
    /// would, and the rollout files back at their paths.
    static void restore(const fs::path& backup_file) {
        auto doc = json::parse_strict(read_file(backup_file));
        ASSERT_TRUE(doc) << doc.error().full();
        std::vector<std::pair<fs::path, const json::Value*>> sets{{(*doc)["source_db"].get<std::string>(), &(*doc)["tables"]}};
        if (doc->contains("databases")) {
            for (const auto& d : (*doc)["databases"]) sets.emplace_back(d["source_db"].get<std::string>(), &d["tables"]);
        }
        for (const auto& [db, tables] : sets) {
            for (auto it = tables->begin(); it != tables->end(); ++it) {
                if (it.key() == "__files") {
                    for (const auto& f : it.value()) {
                        auto bytes = tessalo::base64::decode(f["content_b64"].get<std::string>());
                        ASSERT_TRUE(bytes);
                        write_file(f["path"].get<std::string>(), *bytes);
                    }
                    continue;
                }
                for (const auto& row : it.value()) {
                    std::string names;
                    std::string values;
                    for (auto c = row.begin(); c != row.end(); ++c) {
                        names += (names.empty() ? "\"" : ",\"") + c.key() + "\"";
                        if (!values.empty()) values += ',';
                        if (c.value().is_null()) values += "NULL";
                        else if (c.value().is_string()) values += quoted(c.value().get<std::string>());
                        else values += json::write_compact(c.value());
                    }
                    sqlite_exec(db, "INSERT INTO \"" + it.key() + "\"(" + names + ") VALUES(" + values + ");");
                }
            }
        }
    }

    sessions::store::DeleteResult remove(const std::string& id) const {
        return sessions::store::delete_local_from_paths(codex_sqlite::codex_session_db_paths_from_home(home()), backups(), home(),
                                                id);
    }

    /// No row of t1 anywhere and its rollout gone; every row of t2 as before.
    void expect_only_t1_gone(const std::map<std::string, std::vector<std::string>>& before) const {
        const auto after = dump();
        for (const auto& [name, rows] : rows_of(after, "tid-one", false)) {
            EXPECT_TRUE(rows.empty()) << name << " still holds a row of the deleted thread: " << rows.front();
        }
        EXPECT_EQ(after, rows_of(before, "tid-one", true)) << "every row of the other thread stays";
        EXPECT_FALSE(fs::exists(rollout("tid-one")));
        EXPECT_TRUE(fs::exists(rollout("tid-two")));
    }

    testsupport::TempDir dir;
};

}  // namespace

TEST_F(StorageDeleteHome, EveryDatabaseLosesTheThreadAndTheBackupRestoresIt) {
    build_home();
    const auto before = dump();
    for (const auto& [name, rows] : rows_of(before, "tid-one", false)) {
        if (name.ends_with("_sqlx_migrations")) continue;
        EXPECT_FALSE(rows.empty()) << name << ": the fixture gives t1 a row in every table that names a thread";
    }
    const std::string rollout_bytes = read_file(rollout("tid-one"));

    const auto r = remove("local:tid-one");
    ASSERT_EQ(r.status, sessions::DeleteStatus::local_deleted) << r.message;
    EXPECT_EQ(r.message, "已从本地存储删除") << "the answer's text is unchanged";
    expect_only_t1_gone(before);

    restore(*r.backup_path);
    EXPECT_EQ(dump(), before) << "the backup holds every removed row of every database";
    EXPECT_EQ(read_file(rollout("tid-one")), rollout_bytes);
}

TEST_F(StorageDeleteHome, FailureInAnotherDatabaseChangesNothing) {
    build_home();
    const auto before = dump();
    sqlite_exec(home() / "logs_2.sqlite",
                "CREATE TRIGGER keep BEFORE DELETE ON logs BEGIN SELECT RAISE(ABORT, 'logs kept'); END;");
    const auto r = remove("tid-one");
    EXPECT_EQ(r.status, sessions::DeleteStatus::failed);
    EXPECT_NE(r.message.find("logs kept"), std::string::npos) << r.message;
    EXPECT_TRUE(r.undo_token) << "the backup was written first";
    const auto after = dump();
    EXPECT_EQ(after.at("state_5.sqlite/threads"), before.at("state_5.sqlite/threads"))
        << "the thread's own row stays while any other database refused, so the delete can be run again";
    EXPECT_TRUE(fs::exists(rollout("tid-one")));
    sqlite_exec(home() / "logs_2.sqlite", "DROP TRIGGER keep;");
    EXPECT_EQ(remove("tid-one").status, sessions::DeleteStatus::local_deleted);
    expect_only_t1_gone(before);
}

TEST_F(StorageDeleteHome, KilledAtEachWriteStepThenRunAgain) {
    build_home();
    const auto before = dump();
    int steps = 0;
    for (int kill_at = 0;; ++kill_at) {
        SCOPED_TRACE("killed at write step " + std::to_string(kill_at));
        fs::remove_all(home());
        fs::remove_all(backups());
        build_home();
        const int code = testsupport::killed_at_write_step(kill_at, [&] { return remove("tid-one").status == sessions::DeleteStatus::local_deleted; });
        if (code != -1) {
            EXPECT_EQ(code, 0) << "the delete ends well when no kill comes";
            steps = kill_at;
            break;
        }
        const auto again = remove("tid-one");
        EXPECT_EQ(again.status, sessions::DeleteStatus::local_deleted) << again.message << ": the second delete finishes the first";
        expect_only_t1_gone(before);
        ASSERT_LT(kill_at, 100) << "a delete has far fewer write steps";
    }
    EXPECT_GE(steps, 8) << "backup, every database's commit and the file removal are all write steps";
}

TEST_F(StorageDeleteHome, LeftoversWithoutABackupAreNotTouched) {
    build_home();
    // The thread is not in `threads`, and no delete of it ever ran: its file and its
    // history belong to whatever Codex is doing, not to an interrupted delete.
    sqlite_exec(home() / "state_5.sqlite", "DELETE FROM threads WHERE id = 'tid-one';");
    const auto before = dump();
    const auto r = remove("tid-one");
    EXPECT_EQ(r.status, sessions::DeleteStatus::failed);
    EXPECT_EQ(r.message, "Thread not found in local storage");
    EXPECT_EQ(dump(), before);
    EXPECT_TRUE(fs::exists(rollout("tid-one")));
}
