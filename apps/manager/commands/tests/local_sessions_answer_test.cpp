// The listing answer of one Codex database, written straight from its rows when they come
// newest first and unique, must read exactly as the merged listing reads in every case:
// the rows that make it hand over to the merge (a repeated id, an order the merge changes,
// a value the reader rejects) included.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tessalo/data/codex_sqlite/codex_sqlite.hpp"
#include "manager/commands/local_sessions_commands.hpp"
#include "tessalo/core/paths/paths.hpp"
#include "tessalo/platform/env.hpp"
#include "tessalo/data/sessions/store/store.hpp"
#include "support/sqlite_fixture.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTable =
    "CREATE TABLE threads(id TEXT, rollout_path TEXT, created_at INTEGER, updated_at, model_provider TEXT,"
    " cwd TEXT, title, archived);";

/// The answer's sessions member as the merged listing writes it.
std::string merged_sessions(const sessions::store::MergedListing& merged) {
    std::string out = ",\"sessions\":[";
    for (std::size_t i = 0; i < merged.sessions.size(); ++i) {
        if (i > 0) out += ',';
        sessions::store::append_json(out, merged.sessions[i]);
    }
    return out + "]}";
}

}  // namespace

TEST(LocalSessionsAnswer, OneDatabaseReadsAsTheMerge) {
    struct Case {
        const char* what;
        std::string rows;
    };
    const std::vector<Case> cases{
        {"newest first and unique, with text to escape and empty columns",
         "INSERT INTO threads VALUES('b','/r/b.jsonl',1,300,'openai','/w','say \"hi\"\\\n\t' || char(1) || '，好',1),"
         "('a',NULL,1,200,NULL,NULL,NULL,NULL),('c','',1,100,'x','','',0);"},
        {"equal times are ordered by id", "INSERT INTO threads VALUES('a','',1,5,'','','',0),('b','',1,5,'','','',0);"},
        {"a repeated id keeps its newest row", "INSERT INTO threads VALUES('a','',1,5,'','','old',0),"
                                               "('b','',1,7,'','','',0),('a','',1,9,'','','new',0);"},
        {"a row without a time goes after a time of zero, which the query does not do",
         "INSERT INTO threads VALUES('b','',1,NULL,'','','',0),('a','',1,0,'','','',0);"},
        {"a title that is a number fails the whole database", "INSERT INTO threads VALUES('a','',1,5,'','',12,0);"},
        {"text that is not UTF-8 fails the whole database",
         "INSERT INTO threads VALUES('a','',1,5,'','',CAST(x'ff41' AS TEXT),0);"},
        {"a time that is text fails the whole database", "INSERT INTO threads VALUES('a','',1,'soon','','','',0);"},
        {"no rows", ""},
    };
    for (const auto& c : cases) {
        testsupport::TempDir home;
        platform::env::set("HOME", home.path().string());
        platform::env::set("CODEX_HOME", (home.path() / ".codex").string());
        testsupport::sqlite_exec(home.path() / ".codex" / "state_5.sqlite", std::string(kTable) + c.rows);

        const auto candidates = codex_sqlite::codex_session_db_paths_from_home(codex_sqlite::default_codex_home_dir());
        const auto merged = sessions::store::list_local_sessions_from_paths(candidates, paths::default_backups_dir());
        const auto answer = commands::list_local_sessions_answer();
        ASSERT_TRUE(answer) << c.what << ": " << answer.error().message();
        const std::string sessions = merged_sessions(merged);
        ASSERT_GE(answer->size(), sessions.size()) << c.what;
        EXPECT_EQ(answer->substr(answer->size() - sessions.size()), sessions)
            << c.what << ": the rows as the merge sorts and keeps them";
        if (merged.failures.empty()) {
            EXPECT_NE(answer->find("\"message\":\"已读取 " + std::to_string(merged.sessions.size()) + " 个本地会话。\""),
                      std::string::npos)
                << c.what << ": the count is of the rows written: " << *answer;
        } else {
            EXPECT_NE(answer->find("读取部分本地会话失败：" + merged.failures.front()), std::string::npos)
                << c.what << ": the failing database is named: " << *answer;
        }
    }
}
