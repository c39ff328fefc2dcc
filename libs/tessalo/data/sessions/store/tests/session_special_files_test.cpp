// Links and special files planted under a Codex home's session folders, against every
// session operation: the provider sync, the listing, the Markdown export and the delete.
// None may block on them, follow them out of the home, or copy what they point at.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "tessalo/data/sessions/markdown/markdown.hpp"
#include "tessalo/data/provider_sync/provider_sync.hpp"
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

std::string session_meta(const std::string& id, const std::string& provider, const std::string& text) {
    return R"({"type":"session_meta","payload":{"id":")" + id + R"(","cwd":"/w","model_provider":")" + provider +
           "\"}}\n" + R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":")" +
           text + "\"}]}}\n";
}

enum class Plant { fifo, file_link, day_folder_link, socket };

struct Case {
    const char* name;
    Plant plant;
};

class SessionSpecialFiles : public ::testing::TestWithParam<Case> {
protected:
    fs::path home() const { return dir.path() / "h"; }
    fs::path outside() const { return dir.path() / "out"; }
    fs::path backups() const { return dir.path() / "b"; }
    fs::path good() const { return home() / "sessions/2026/03/01/rollout-a-good.jsonl"; }
    /// Where the planted entry's rollout is named by the database.
    fs::path odd() const {
        return GetParam().plant == Plant::day_folder_link ? home() / "sessions/2026/03/02/rollout-a-odd.jsonl"
                                                           : home() / "sessions/2026/03/01/rollout-a-odd.jsonl";
    }
    fs::path outside_file() const { return outside() / "rollout-a-odd.jsonl"; }

    void SetUp() override {
        write_file(good(), session_meta("good", "openai", "hello"));
        write_file(outside_file(), session_meta("odd", "openai", "outside secret"));
        switch (GetParam().plant) {
            case Plant::fifo: ASSERT_EQ(::mkfifo(odd().c_str(), 0600), 0); break;
            case Plant::file_link: fs::create_symlink(outside_file(), odd()); break;
            case Plant::day_folder_link: fs::create_directory_symlink(outside(), odd().parent_path()); break;
            case Plant::socket: {
                const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                ASSERT_GE(fd, 0);
                sockaddr_un addr{};
                addr.sun_family = AF_UNIX;
                ASSERT_LT(odd().native().size(), sizeof addr.sun_path);
                std::memcpy(addr.sun_path, odd().c_str(), odd().native().size());
                ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
                ::close(fd);
                break;
            }
        }
        sqlite_exec(db(), "CREATE TABLE threads(id TEXT PRIMARY KEY, title TEXT, rollout_path TEXT, model_provider TEXT, "
                          "cwd TEXT, updated_at_ms INTEGER);"
                          "INSERT INTO threads VALUES('good','Good','" + good().string() + "','openai','/w',2),"
                          "('odd','Odd','" + odd().string() + "','openai','/w',1);");
        outside_bytes = read_file(outside_file());
    }

    fs::path db() const { return home() / "state_5.sqlite"; }

    testsupport::TempDir dir;
    std::string outside_bytes;
};

}  // namespace

TEST_P(SessionSpecialFiles, SyncSkipsAndReportsWithoutBlocking) {
    // In a child with a deadline: an open that blocks on a FIFO must fail the test, not hang it.
    const int code = testsupport::killed_at_write_step(-1, [&] {
        const auto r = provider_sync::run_provider_sync_with_target(home(), "relay-x");
        const auto& skipped = r.skipped_locked_rollout_files;
        const fs::path reported = GetParam().plant == Plant::day_folder_link ? odd().parent_path() : odd();
        return r.sync_status == provider_sync::ProviderSyncStatus::synced &&
               std::find(skipped.begin(), skipped.end(), reported) != skipped.end();
    }, 20);
    EXPECT_EQ(code, 0) << "the sync completes and reports the planted entry as skipped";
    EXPECT_NE(read_file(good()).find("\"model_provider\":\"relay-x\""), std::string::npos) << "the regular rollout is synced";
    EXPECT_EQ(read_file(outside_file()), outside_bytes) << "nothing outside the home is rewritten";
    EXPECT_FALSE(fs::exists(home() / "tmp/provider-sync.lock")) << "the lock goes with the run";
}

TEST_P(SessionSpecialFiles, ListExportAndDeleteStayInsideTheHome) {
    const auto listed = sessions::store::list_local_sessions_from_paths({db()}, backups());
    EXPECT_TRUE(listed.failures.empty());
    EXPECT_EQ(listed.sessions.size(), 2u) << "the listing reads the database only";

    const int code = testsupport::killed_at_write_step(-1, [&] {
        const sessions::markdown::MarkdownExportService service(db());
        sessions::markdown::StringSink sink;
        const auto odd_export = service.export_to({"odd", "Odd"}, sink);
        const bool refused = odd_export.status != sessions::markdown::ExportStatus::exported &&
                             sink.take().find("outside secret") == std::string::npos;
        sessions::markdown::StringSink good_sink;
        const bool good_exported = service.export_to({"good", "Good"}, good_sink).status == sessions::markdown::ExportStatus::exported;
        return refused && good_exported;
    }, 20);
    EXPECT_EQ(code, 0) << "the export refuses the planted entry without blocking and still exports the regular one";

    const auto r = testsupport::killed_at_write_step(-1, [&] {
        const auto deleted = sessions::store::delete_local_from_paths({db()}, backups(), home(), "odd");
        return deleted.status == sessions::DeleteStatus::local_deleted && deleted.backup_path &&
               read_file(*deleted.backup_path).find("__files") == std::string::npos;
    }, 20);
    EXPECT_EQ(r, 0) << "the delete completes and its backup copies no planted entry's content";
    EXPECT_EQ(read_file(outside_file()), outside_bytes) << "nothing outside the home is removed or changed";
    EXPECT_EQ(sqlite_rows(db(), "SELECT id FROM threads"), std::vector<std::string>{"good"});
}

INSTANTIATE_TEST_SUITE_P(Plants, SessionSpecialFiles,
                         ::testing::Values(Case{"fifo", Plant::fifo}, Case{"link_to_a_file", Plant::file_link},
                                           Case{"linked_day_folder", Plant::day_folder_link},
                                           Case{"socket", Plant::socket}),
                         [](const auto& info) { return std::string(info.param.name); });
