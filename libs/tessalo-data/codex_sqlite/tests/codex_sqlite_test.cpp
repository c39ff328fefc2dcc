// Session database discovery over real folders and databases built from SQL.

#include <gtest/gtest.h>

#include "codex_sqlite/codex_sqlite.hpp"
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
