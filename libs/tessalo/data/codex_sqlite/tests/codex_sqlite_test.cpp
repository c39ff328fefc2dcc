// Session database discovery over real folders and databases built from SQL.

#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tessalo/data/codex_sqlite/codex_sqlite.hpp"
#include "tessalo/data/codex_sqlite/codex_sqlite_connection.hpp"
#include "tessalo/data/provider_sync/provider_sync_detail.hpp"
#include "tessalo/data/sessions/store/store.hpp"
#include "support/sqlite_fixture.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
using testsupport::sqlite_exec;

namespace {

std::vector<std::string> names(const std::vector<fs::path>& paths, const fs::path& home) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(codex_sqlite::relative_to_codex_home(home, p).string());
    return out;
}

}  // namespace

TEST(CodexSqliteDiscovery, HomeWithoutSqliteFolderHasOnlyTheFallback) {
    testsupport::TempDir home;
    const auto paths = codex_sqlite::codex_session_db_paths_from_home(home.path());
    EXPECT_EQ(names(paths, home.path()), std::vector<std::string>{"state_5.sqlite"});
    EXPECT_EQ(codex_sqlite::codex_session_db_path_from_home(home.path()), home.path() / "state_5.sqlite");
    EXPECT_FALSE(fs::exists(home.path() / "state_5.sqlite")) << "discovery never creates a database";
}

TEST(CodexSqliteDiscovery, FolderOrderAndSingleChoice) {
    testsupport::TempDir home;
    const fs::path dir = home.path() / "sqlite";
    sqlite_exec(dir / "b.sqlite3", "CREATE TABLE threads(id TEXT);");
    sqlite_exec(dir / "a.db", "CREATE TABLE inbox_items(id TEXT);");
    sqlite_exec(dir / "codex-dev.db", "CREATE TABLE automation_runs(thread_id TEXT);");
    sqlite_exec(dir / "c.db", "CREATE TABLE other(x);");
    testsupport::write_file(dir / "notes.txt", "not a database");
    testsupport::write_file(dir / "broken.db", "not a database either");
    sqlite_exec(dir / "X.DB", "CREATE TABLE threads(id TEXT);");
    sqlite_exec(dir / ".db", "CREATE TABLE threads(id TEXT);");
    sqlite_exec(dir / "archive.tar.db", "CREATE TABLE threads(id TEXT);");
    sqlite_exec(dir / "Upper.db", "CREATE TABLE Threads(id TEXT);");
    sqlite_exec(dir / "view.db", "CREATE TABLE t(id TEXT); CREATE VIEW threads AS SELECT * FROM t;");
    sqlite_exec(dir / "state_5.sqlite", "CREATE TABLE threads(id TEXT);");
    fs::create_directories(dir / "folder.db");

    EXPECT_EQ(names(codex_sqlite::codex_session_db_paths_from_home(home.path()), home.path()),
              (std::vector<std::string>{"sqlite/codex-dev.db", "sqlite/a.db", "sqlite/archive.tar.db",
                                        "sqlite/b.sqlite3", "sqlite/state_5.sqlite", "state_5.sqlite"}))
        << "codex-dev.db first, then by name; X.DB, .db, Threads, a view and a folder are not candidates; "
           "the state_5.sqlite inside the folder is separate from the home's";
    EXPECT_EQ(codex_sqlite::codex_session_db_path_from_home(home.path()), dir / "archive.tar.db");
    EXPECT_FALSE(fs::exists(home.path() / "state_5.sqlite"));
}

TEST(CodexSqliteDiscovery, SingleChoiceFallsBackToFirstCandidate) {
    testsupport::TempDir home;
    const fs::path dir = home.path() / "sqlite";
    sqlite_exec(dir / "a.db", "CREATE TABLE inbox_items(id TEXT);");
    sqlite_exec(dir / "codex-dev.db", "CREATE TABLE automation_runs(thread_id TEXT);");
    sqlite_exec(home.path() / "state_5.sqlite", "CREATE TABLE other(x);");
    EXPECT_EQ(codex_sqlite::codex_session_db_path_from_home(home.path()), dir / "codex-dev.db")
        << "no candidate holds threads: the first candidate, not state_5.sqlite";
}

TEST(CodexSqliteDiscovery, SymbolicLinks) {
    testsupport::TempDir home;
    const fs::path dir = home.path() / "sqlite";
    sqlite_exec(home.path() / "elsewhere" / "real.db", "CREATE TABLE threads(id TEXT);");
    fs::create_directories(home.path() / "elsewhere" / "dir.db");
    fs::create_directories(dir);
    fs::create_symlink(home.path() / "elsewhere" / "real.db", dir / "link.db");
    fs::create_symlink(home.path() / "elsewhere" / "dir.db", dir / "dirlink.db");
    EXPECT_EQ(names(codex_sqlite::codex_session_db_paths_from_home(home.path()), home.path()),
              (std::vector<std::string>{"sqlite/link.db", "state_5.sqlite"}));
}

TEST(CodexSqliteDiscovery, TableTest) {
    testsupport::TempDir dir;
    EXPECT_FALSE(codex_sqlite::sqlite_has_table(dir.path() / "missing.db", "threads"));
    EXPECT_FALSE(fs::exists(dir.path() / "missing.db")) << "a failed test leaves no file behind";
    sqlite_exec(dir.path() / "t.db", "CREATE TABLE threads(id TEXT); CREATE INDEX inbox_items ON threads(id);");
    EXPECT_TRUE(codex_sqlite::sqlite_has_table(dir.path() / "t.db", "threads"));
    EXPECT_FALSE(codex_sqlite::sqlite_has_table(dir.path() / "t.db", "Threads"));
    EXPECT_FALSE(codex_sqlite::sqlite_has_table(dir.path() / "t.db", "inbox_items")) << "an index is not a table";
    EXPECT_FALSE(codex_sqlite::sqlite_has_table(fs::path(std::string("t\0.db", 5)), "threads"));
}

TEST(CodexSqliteDiscovery, CandidateExtensions) {
    const struct {
        const char* path;
        bool candidate;
    } cases[] = {
        {"/h/sqlite/a.db", true},    {"/h/sqlite/a.sqlite", true}, {"/h/sqlite/a.sqlite3", true},
        {"/h/sqlite/archive.tar.db", true}, {"/h/sqlite/..db", true}, {"/h/sqlite/X.DB", false},
        {"/h/sqlite/a.Sqlite", false}, {"/h/sqlite/.db", false},   {"/h/sqlite/a", false},
        {"/h/sqlite/a.", false},     {"/h/sqlite/a.db-wal", false},
    };
    for (const auto& c : cases) EXPECT_EQ(codex_sqlite::is_sqlite_candidate(c.path), c.candidate) << c.path;
}

TEST(CodexSqlitePaths, RelativeAndSidecars) {
    const struct {
        const char* home;
        const char* path;
        const char* relative;
    } cases[] = {
        {"/u/.codex", "/u/.codex/sqlite/a.db", "sqlite/a.db"},
        {"/u/.codex", "/u/.codex2/a.db", "/u/.codex2/a.db"},
        {"/u/.codex/", "/u/.codex//sqlite/a.db", "sqlite/a.db"},
        {"/u/.codex", "/u/.codex", ""},
        {".codex", ".codex/state_5.sqlite", "state_5.sqlite"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(codex_sqlite::relative_to_codex_home(c.home, c.path).string(), c.relative) << c.home << " " << c.path;
    }
    const auto sidecars = codex_sqlite::codex_sqlite_sidecar_paths("/u/.codex/state_5.sqlite");
    EXPECT_EQ(sidecars[0], "/u/.codex/state_5.sqlite");
    EXPECT_EQ(sidecars[1], "/u/.codex/state_5.sqlite-wal");
    EXPECT_EQ(sidecars[2], "/u/.codex/state_5.sqlite-shm");
    EXPECT_EQ(codex_sqlite::codex_sqlite_sidecar_paths(fs::path("/u/\xff.db"))[1], fs::path("/u/\xef\xbf\xbd.db-wal"))
        << "suffixes go onto the lossy text of the path";
}

TEST(CodexSqliteDiscovery, HomeDatabasesByName) {
    testsupport::TempDir home;
    for (const char* name : {"state_5.sqlite", "thread_history_1.sqlite", "goals_1.sqlite", "queue_12.sqlite",
                             "memories_1.sqlite", "logs_2.sqlite", "state_.sqlite", "state_5a.sqlite", "other_1.sqlite",
                             "logs_2.sqlite-wal", "goals_1.db"}) {
        testsupport::write_file(home.path() / name, "");
    }
    fs::create_directories(home.path() / "queue_2.sqlite");
    fs::create_symlink(home.path() / "state_5.sqlite", home.path() / "state_6.sqlite");
    EXPECT_EQ(names(codex_sqlite::codex_home_databases(home.path()), home.path()),
              (std::vector<std::string>{"goals_1.sqlite", "logs_2.sqlite", "memories_1.sqlite", "queue_12.sqlite",
                                        "state_5.sqlite", "thread_history_1.sqlite"}))
        << "only Codex's own kinds with a decimal version, regular files, no links or folders";
}

namespace {

/// A database in rollback-journal mode whose writer was killed in the middle of a commit
/// of an update of every row and a delete of one: the journal is hot, the file half-written.
void leave_hot_journal(const fs::path& db) {
    std::string rows;
    for (int i = 0; i < 10; ++i) {
        rows += "INSERT INTO threads VALUES('t" + std::to_string(i) + "','title','','openai','/w'," + std::to_string(i) +
                ", '" + std::string(3000, 'x') + "');";
    }
    sqlite_exec(db, "PRAGMA journal_mode=DELETE; CREATE TABLE threads(id TEXT PRIMARY KEY, title TEXT, rollout_path TEXT, "
                    "model_provider TEXT, cwd TEXT, updated_at_ms INTEGER, pad TEXT);" + rows);
    const pid_t child = ::fork();
    if (child == 0) {
        sqlite3* conn = nullptr;
        sqlite3_open(db.c_str(), &conn);
        // A one-page cache spills the changed pages into the file before the commit.
        sqlite3_exec(conn, "PRAGMA cache_size=1; BEGIN; UPDATE threads SET model_provider = 'half';"
                           "DELETE FROM threads WHERE id = 't3';", nullptr, nullptr, nullptr);
        ::raise(SIGKILL);
    }
    ::waitpid(child, nullptr, 0);
}

}  // namespace

TEST(CodexSqliteHotJournal, ReadersRollItBackFirst) {
    testsupport::TempDir home;
    const fs::path db = home.path() / "state_5.sqlite";
    leave_hot_journal(db);
    ASSERT_TRUE(fs::exists(home.path() / "state_5.sqlite-journal")) << "the fixture must leave a hot journal";

    auto conn = codex_sqlite::Connection::open(db, codex_sqlite::OpenMode::read_only);
    ASSERT_TRUE(conn) << conn.error().full();
    auto stmt = conn->prepare("SELECT count(*) || ' ' || group_concat(DISTINCT model_provider) FROM threads");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->step().value_or(false));
    EXPECT_EQ(stmt->column_text(0), "10 openai") << "the killed commit is rolled back before anything is read";
    EXPECT_FALSE(fs::exists(home.path() / "state_5.sqlite-journal"));
}

TEST(CodexSqliteHotJournal, ListingAndSyncCountSeeTheCommittedRows) {
    for (const char* reader : {"listing", "sync count"}) {
        SCOPED_TRACE(reader);
        testsupport::TempDir home;
        const fs::path db = home.path() / "state_5.sqlite";
        leave_hot_journal(db);
        if (std::string_view(reader) == "listing") {
            const auto listed = sessions::store::list_local_sessions_from_paths({db}, home.path() / "backups");
            EXPECT_TRUE(listed.failures.empty()) << sessions::store::join_lines(listed.failures, "; ");
            EXPECT_EQ(listed.sessions.size(), 10u) << "the half-deleted session is back once the commit is undone";
        } else {
            const auto rows = provider_sync::detail::count_sqlite_updates({db}, "relay-x", {}, {});
            ASSERT_TRUE(rows) << rows.error().full();
            EXPECT_EQ(*rows, 10u) << "every row still names the old provider, so every row is counted as to update";
        }
    }
}

TEST(CodexSqliteHotJournal, UnrollableJournalIsAClearError) {
    testsupport::TempDir home;
    const fs::path db = home.path() / "state_5.sqlite";
    leave_hot_journal(db);
    // The journal cannot be replayed when the database file is no database file any more:
    // a folder stands where the file was.
    const fs::path journal = home.path() / "state_5.sqlite-journal";
    fs::rename(db, home.path() / "aside.sqlite");
    fs::create_directories(db);
    auto conn = codex_sqlite::Connection::open(db, codex_sqlite::OpenMode::read_only);
    ASSERT_FALSE(conn);
    EXPECT_NE(conn.error().message().find("state_5.sqlite-journal"), std::string::npos)
        << "the message names the journal that stops the read: " << conn.error().message();
    EXPECT_TRUE(fs::exists(journal)) << "a journal that could not be replayed is kept";
}
