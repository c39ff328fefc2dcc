// Session listing over databases built from SQL text: the column-adaptive statements,
// the layouts, and the merged, sorted and de-duplicated listing of several databases.

#include <gtest/gtest.h>

#include "tessalo/data/sessions/store/store.hpp"
#include "support/sqlite_fixture.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
using testsupport::sqlite_exec;

namespace {

/// "id|title|cwd|provider|archived|updated|rollout" per session, for compact expectations.
std::vector<std::string> rows(const std::vector<sessions::store::LocalSession>& sessions) {
    std::vector<std::string> out;
    for (const auto& s : sessions) {
        out.push_back(s.id + "|" + s.title + "|" + s.cwd + "|" + s.model_provider + "|" + (s.archived ? "1" : "0") +
                      "|" + (s.updated_at_ms ? std::to_string(*s.updated_at_ms) : "null") + "|" + s.rollout_path);
    }
    return out;
}

tessalo::Result<std::vector<sessions::store::LocalSession>> list(const fs::path& db) {
    return sessions::store::SQLiteStorageAdapter(db, sessions::backup::BackupStore(db.parent_path() / "backups")).list_local_sessions();
}

}  // namespace

TEST(StorageListing, ThreadsColumnsAdapt) {
    testsupport::TempDir dir;
    const struct {
        const char* name;
        const char* sql;
        std::vector<std::string> expected;
    } cases[] = {
        {"minimal columns: defaults, order by id descending",
         "CREATE TABLE threads(id TEXT, title TEXT, rollout_path TEXT);"
         "INSERT INTO threads VALUES('a','A','/r/a'),('c',NULL,NULL),('b','B','');",
         {"c||||0|null|", "b|B|||0|null|", "a|A|||0|null|/r/a"}},
        {"updated_at in seconds is scaled; archived 2 is archived, NULL is not",
         "CREATE TABLE threads(id TEXT, title TEXT, rollout_path TEXT, cwd TEXT, model_provider TEXT, "
         "archived INTEGER, updated_at INTEGER, created_at_ms INTEGER);"
         "INSERT INTO threads VALUES('x','X','/r/x','/w','openai',2,5,99),('y','Y','/r/y',NULL,NULL,NULL,7,1);",
         {"y|Y|||0|7000|/r/y", "x|X|/w|openai|1|5000|/r/x"}},
        {"created_at_ms when there is no updated column",
         "CREATE TABLE threads(id TEXT, title TEXT, rollout_path TEXT, created_at_ms INTEGER);"
         "INSERT INTO threads VALUES('p','P','',3),('q','Q','',NULL);",
         {"p|P|||0|3|", "q|Q|||0|null|"}},
        {"updated_at_ms wins over updated_at",
         "CREATE TABLE threads(id TEXT, title TEXT, rollout_path TEXT, updated_at_ms INTEGER, updated_at INTEGER);"
         "INSERT INTO threads VALUES('m','M','',1234,1);",
         {"m|M|||0|1234|"}},
        {"automation runs: status case, thread ids, updated else created",
         "CREATE TABLE automation_runs(thread_id TEXT, thread_title TEXT, source_cwd TEXT, status TEXT, "
         "updated_at INTEGER, created_at INTEGER);"
         "INSERT INTO automation_runs VALUES('r1','Run','/w','ARCHIVED',10,1),('r2',NULL,NULL,' archived',NULL,5),"
         "('',  'empty id','','',99,99),(NULL,'null id','','',99,99),('r3','Old','','archived',NULL,NULL),"
         "('r1','Run again','','open',3,NULL);",
         {"r1|Run|/w||1|10|", "r2||||0|5|", "r1|Run again|||0|3|", "r3|Old|||1|null|"}},
        {"automation runs with only thread_id",
         "CREATE TABLE automation_runs(thread_id TEXT); INSERT INTO automation_runs VALUES('a'),('b');",
         {"b||||0|null|", "a||||0|null|"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        const fs::path db = dir.path() / ("db" + std::to_string(n++) + ".sqlite");
        sqlite_exec(db, c.sql);
        auto listed = list(db);
        ASSERT_TRUE(listed) << c.name << ": " << listed.error().full();
        EXPECT_EQ(rows(*listed), c.expected) << c.name;
        for (const auto& s : *listed) EXPECT_EQ(s.db_path, db.string());
    }
}

TEST(StorageListing, FailuresAndLayouts) {
    testsupport::TempDir dir;
    const struct {
        const char* name;
        const char* sql;
        const char* error;
    } cases[] = {
        {"a title holding an integer fails the listing",
         "CREATE TABLE threads(id TEXT, title, rollout_path TEXT); INSERT INTO threads VALUES('a', 42, '');",
         "Invalid column type Integer at index: 1, name: title"},
        {"a NULL id fails the listing",
         "CREATE TABLE threads(id TEXT, title TEXT, rollout_path TEXT); INSERT INTO threads VALUES(NULL,'t','');",
         "Invalid column type Null at index: 0, name: id"},
        {"a real archived value fails the listing",
         "CREATE TABLE threads(id TEXT, title TEXT, rollout_path TEXT, archived); "
         "INSERT INTO threads VALUES('a','t','',1.5);",
         "Invalid column type Real at index: 4, name: archived"},
        {"legacy sessions beside threads is the legacy layout",
         "CREATE TABLE sessions(id TEXT, title TEXT); CREATE TABLE threads(id TEXT, title TEXT, rollout_path TEXT);",
         "Unsupported local storage schema"},
        {"sessions with a messages table lacking session_id is unsupported, threads or not",
         "CREATE TABLE sessions(id TEXT, title TEXT); CREATE TABLE messages(id TEXT);"
         "CREATE TABLE threads(id TEXT, title TEXT, rollout_path TEXT);",
         "Unsupported local storage schema"},
        {"inbox_items alone is unsupported", "CREATE TABLE inbox_items(thread_id TEXT);",
         "Unsupported local storage schema"},
        {"threads without rollout_path and no automation runs", "CREATE TABLE threads(id TEXT, title TEXT);",
         "Unsupported local storage schema"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const fs::path db = dir.path() / ("f" + std::to_string(n++) + ".sqlite");
        sqlite_exec(db, c.sql);
        auto listed = list(db);
        ASSERT_FALSE(listed) << c.name;
        EXPECT_EQ(listed.error().message(), c.error) << c.name;
    }

    // A sessions table without both columns does not count: the threads test runs.
    sqlite_exec(dir.path() / "half.sqlite",
                "CREATE TABLE sessions(id TEXT); CREATE TABLE threads(id TEXT, title TEXT, rollout_path TEXT);"
                "INSERT INTO threads VALUES('t','T','');");
    auto half = list(dir.path() / "half.sqlite");
    ASSERT_TRUE(half);
    EXPECT_EQ(rows(*half), std::vector<std::string>{"t|T|||0|null|"});

    auto missing = list(dir.path() / "missing.sqlite");
    ASSERT_TRUE(missing) << "a missing database lists nothing";
    EXPECT_TRUE(missing->empty());
    EXPECT_FALSE(fs::exists(dir.path() / "missing.sqlite"));
}

TEST(StorageListing, ReadsWithoutWriting) {
    testsupport::TempDir dir;
    const fs::path db = dir.path() / "wal.sqlite";
    sqlite_exec(db, "CREATE TABLE threads(id TEXT, title TEXT, rollout_path TEXT); INSERT INTO threads VALUES('a','A','');");
    const auto before = fs::last_write_time(db);
    ASSERT_TRUE(list(db));
    EXPECT_EQ(fs::last_write_time(db), before);
}

TEST(StorageListing, ColumnListQuotesTableNames) {
    testsupport::TempDir dir;
    const fs::path db = dir.path() / "q.sqlite";
    sqlite_exec(db, R"(CREATE TABLE "we""ird" ("a""b" TEXT, c INTEGER);)");
    auto conn = codex_sqlite::Connection::open(db, codex_sqlite::OpenMode::read_only);
    ASSERT_TRUE(conn);
    auto cols = sessions::store::table_columns(*conn, "we\"ird");
    ASSERT_TRUE(cols) << cols.error().full();
    EXPECT_EQ(*cols, (std::vector<std::string>{"a\"b", "c"}));
    EXPECT_TRUE(sessions::store::table_columns(*conn, "absent")->empty());
    EXPECT_FALSE(*sessions::store::has_columns(*conn, "absent", {"a"}));
}

TEST(StorageListing, ExactStatementTexts) {
    EXPECT_EQ(sessions::store::threads_listing_sql({"id", "title", "rollout_path", "updated_at"}),
              "SELECT id, title, '', '', 0, updated_at * 1000, rollout_path\n"
              "             FROM threads\n"
              "             ORDER BY COALESCE(updated_at * 1000, 0) DESC, id DESC");
    EXPECT_EQ(sessions::store::automation_runs_listing_sql({}),
              "SELECT thread_id, '', '', '', NULL, NULL\n"
              "             FROM automation_runs\n"
              "             WHERE COALESCE(thread_id, '') <> ''\n"
              "             ORDER BY COALESCE(NULL, NULL, 0) DESC, thread_id DESC");
}

TEST(StorageListing, MergedListingSortsAndDeduplicates) {
    testsupport::TempDir dir;
    const fs::path a = dir.path() / "a.sqlite";
    const fs::path b = dir.path() / "b.sqlite";
    const fs::path bad = dir.path() / "bad.sqlite";
    sqlite_exec(a, "CREATE TABLE threads(id TEXT, title TEXT, rollout_path TEXT, updated_at_ms INTEGER);"
                   "INSERT INTO threads VALUES('five','A5','',5),('a','Anull','',NULL),('dup','A-dup','',7),"
                   "('same','A-same','',3),('nulldup','A-nulldup','',NULL);");
    sqlite_exec(b, "CREATE TABLE threads(id TEXT, title TEXT, rollout_path TEXT, updated_at_ms INTEGER);"
                   "INSERT INTO threads VALUES('nine','B9','',9),('b','Bnull','',NULL),('ab','ABnull','',NULL),"
                   "('dup','B-dup','',8),('same','B-same','',3),('nulldup','B-nulldup','',NULL);");
    sqlite_exec(bad, "CREATE TABLE inbox_items(thread_id TEXT);");

    auto merged = sessions::store::list_local_sessions_from_paths({dir.path() / "missing.sqlite", a, bad, b}, dir.path());
    std::vector<std::string> got;
    for (const auto& s : merged.sessions) got.push_back(s.title);
    EXPECT_EQ(got, (std::vector<std::string>{"B9", "B-dup", "A5", "A-same", "A-nulldup", "Bnull", "ABnull", "Anull"}))
        << "newest first, nulls last by id descending; a repeated id keeps the newer copy, on a tie the earlier "
           "database's";
    EXPECT_EQ(merged.failures, std::vector<std::string>{bad.string() + ": Unsupported local storage schema"})
        << "a missing database is passed over silently";
}

// One database: its query's order (NULL counted as 0) is not always the answer's (NULL
// last), and an id without a key constraint can repeat. The listing skips its sort and its
// de-duplication when they would change nothing, so each case must still come out right.
TEST(StorageListing, OneDatabaseIsOrderedAndDeduplicatedLikeMany) {
    struct Case {
        const char* what;
        const char* rows;
        std::vector<std::string> titles;
    };
    const std::vector<Case> cases{
        {"already in order", "('c','C',3),('b','B',2),('a','A',1)", {"C", "B", "A"}},
        {"a NULL among negative times: the query puts it above them, the answer last",
         "('n','N',NULL),('m','M',-5),('p','P',4)", {"P", "M", "N"}},
        {"equal times by id descending", "('a','A',1),('c','C',1),('b','B',1)", {"C", "B", "A"}},
        {"a repeated id keeps its newest row", "('x','X-old',1),('y','Y',2),('x','X-new',3)", {"X-new", "Y"}},
    };
    for (const auto& c : cases) {
        testsupport::TempDir dir;
        const fs::path db = dir.path() / "state.sqlite";
        sqlite_exec(db, std::string("CREATE TABLE threads(id TEXT, title TEXT, rollout_path TEXT, updated_at_ms INTEGER);"
                                    "INSERT INTO threads(id, title, updated_at_ms) VALUES") +
                            c.rows + ";");
        auto merged = sessions::store::list_local_sessions_from_paths({db}, dir.path());
        std::vector<std::string> got;
        for (const auto& s : merged.sessions) got.push_back(s.title);
        EXPECT_EQ(got, c.titles) << c.what;
        EXPECT_TRUE(merged.failures.empty()) << c.what;
    }
}
