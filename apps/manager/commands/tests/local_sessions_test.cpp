// The pieces of the local-session commands: the candidate list, the export step that
// writes one session's file, and what a killed export leaves for the next one.

#include <gtest/gtest.h>

#include <fcntl.h>

#include <chrono>

#include "manager/commands/local_sessions_commands.hpp"
#include "tessalo/base/file_lock.hpp"
#include "support/sqlite_fixture.hpp"
#include "support/temp_home.hpp"
#include "support/write_fault.hpp"

namespace fs = std::filesystem;

TEST(LocalSessionCommands, CandidateList) {
    const std::vector<fs::path> discovered{"/h/sqlite/a.db", "/h/sqlite/b.db", "/h/state_5.sqlite"};
    const struct {
        std::optional<std::string> requested;
        std::vector<fs::path> expected;
    } cases[] = {
        {std::nullopt, discovered},
        {"/h/state_5.sqlite", {"/h/state_5.sqlite", "/h/sqlite/a.db", "/h/sqlite/b.db"}},
        {"/h//sqlite/b.db", {"/h//sqlite/b.db", "/h/sqlite/a.db", "/h/state_5.sqlite"}},
        {"/elsewhere/x.db", discovered},
        {"", discovered},
        {" /h/state_5.sqlite", discovered},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(commands::session_candidate_paths(c.requested, discovered), c.expected) << c.requested.value_or("(none)");
    }
}

TEST(LocalSessionCommands, LastFileNameComponent) {
    const struct {
        const char* name;
        std::optional<std::string> last;
    } cases[] = {
        {"a.md", "a.md"}, {"sub/dir/a.md", "a.md"}, {"a.md/", "a.md"}, {"a/.", "a"}, {"/abs/a.md", "a.md"},
        {"", std::nullopt}, {"/", std::nullopt}, {".", std::nullopt}, {"..", std::nullopt}, {"a/..", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(commands::last_file_name_component(c.name), c.last) << c.name;
}

TEST(LocalSessionCommands, ExportStep) {
    testsupport::TempDir dir;
    fs::create_directories(dir.path() / "taken.md");
    testsupport::write_file(dir.path() / "old.md", "old text");
    const auto exported = [](const char* name) {
        return sessions::markdown::MarkdownExportResult{sessions::markdown::ExportStatus::exported, "id", "已导出为 Markdown：", name, std::nullopt};
    };
    const struct {
        const char* file_name;
        sessions::markdown::MarkdownExportResult result;
        std::optional<std::string> failure;
        std::optional<fs::path> written;
    } cases[] = {
        {"new.md", exported("new.md"), std::nullopt, dir.path() / "new.md"},
        {"nested/old.md", exported("nested/old.md"), std::nullopt, dir.path() / "old.md"},
        {"..", exported(".."), "会话：导出文件名无效。", std::nullopt},
        {"a/..", exported("a/.."), "会话：导出文件名无效。", std::nullopt},
        {"taken.md", exported("taken.md"), "会话：写入导出文件失败：Is a directory (os error 21)", std::nullopt},
        {nullptr, sessions::markdown::failed("id", "未找到对应会话"), "会话：未找到对应会话", std::nullopt},
        {nullptr, {sessions::markdown::ExportStatus::exported, "id", "", std::nullopt, std::nullopt}, "会话：导出结果缺少文件内容。",
         std::nullopt},
    };
    for (const auto& c : cases) {
        commands::SessionExportFile sink(dir.path());
        if (c.file_name && sink.start(c.file_name)) {
            ASSERT_TRUE(sink.write("# T\n"));
            (void)sink.finish();
        }
        const auto outcome = commands::session_export_outcome("会话", c.result, sink);
        EXPECT_EQ(outcome.failure, c.failure) << (c.file_name ? c.file_name : "(no file)");
        EXPECT_EQ(outcome.written, c.written ? std::optional(c.written->string()) : std::nullopt);
        if (c.written) {
            EXPECT_EQ(testsupport::read_file(*c.written), "# T\n");
        }
    }
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".tessalo-partial-")) << entry.path();
    }
}

TEST(LocalSessionCommands, ExportRemovesPartialFilesOfAKilledExport) {
    testsupport::TempHome home;
    const fs::path folder = home.home() / "exports";
    const struct {
        const char* name;
        bool held;  // a live export holds its lock
        bool removed;
    } cases[] = {
        {".tessalo-partial-77-0", false, true},
        {".tessalo-partial-77-1", true, false},
        {"notes.tessalo-partial-77-2", false, false},
    };
    std::vector<tessalo::FileLock> locks;
    for (const auto& c : cases) {
        testsupport::write_file(folder / c.name, "# half an export");
        if (c.held) {
            auto lock = tessalo::FileLock::try_take(tessalo::UniqueFd(::open((folder / c.name).c_str(), O_RDONLY | O_CLOEXEC)));
            ASSERT_TRUE(lock);
            locks.push_back(std::move(*lock));
        }
    }
    commands::ExportLocalSessionsRequest request;
    request.directory = folder.string();
    request.sessions.push_back({});
    request.sessions.back().session_id = "no-such-session";
    (void)commands::export_local_sessions(request);
    for (const auto& c : cases) {
        EXPECT_EQ(!fs::exists(folder / c.name), c.removed)
            << c.name << ": an export removes only its own kind's partial files, at once when no live export holds their lock";
    }
}

TEST(LocalSessionCommands, ExportKilledAtEachWriteStepThenRunAgainLeavesNoPartialFile) {
    testsupport::TempHome home;
    const fs::path rollout = home.codex_home() / "sessions" / "rollout-k1.jsonl";
    testsupport::write_file(rollout,
                            R"({"type":"session_meta","payload":{"id":"k1","cwd":"/w"}})" "\n"
                            R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"hi"}]}})" "\n");
    testsupport::sqlite_exec(home.codex_home() / "state_5.sqlite",
                             "CREATE TABLE threads(id TEXT, title TEXT, rollout_path TEXT);"
                             "INSERT INTO threads VALUES('k1','Killed','" + rollout.string() + "');");
    const fs::path out = home.home() / "exports";
    fs::create_directories(out);
    commands::ExportLocalSessionsRequest request;
    request.directory = out.string();
    request.sessions.push_back({});
    request.sessions.back().session_id = "k1";
    request.sessions.back().title = "Killed";
    for (int kill_at = 0;; ++kill_at) {
        SCOPED_TRACE("killed at write step " + std::to_string(kill_at));
        const int code = testsupport::killed_at_write_step(kill_at, [&] {
            (void)commands::export_local_sessions(request);
            return true;
        });
        (void)commands::export_local_sessions(request);
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"Killed-k1.md"})
            << "the re-run writes its file and removes the killed export's partial file at once";
        if (code != -1) break;
        ASSERT_LT(kill_at, 50) << "an export of one short session has a handful of write steps";
    }
}
