// The pieces of the local-session commands that need no Codex home: the candidate list
// and the export step that writes one session's file.

#include <gtest/gtest.h>

#include <chrono>

#include "manager/commands/local_sessions_commands.hpp"
#include "support/temp_home.hpp"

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
    const auto now = fs::file_time_type::clock::now();
    const struct {
        const char* name;
        std::chrono::minutes age;
        bool removed;
    } cases[] = {
        {".tessalo-partial-77-0", std::chrono::minutes(11), true},
        {".tessalo-partial-77-1", std::chrono::minutes(2), false},
        {"notes.tessalo-partial-77-2", std::chrono::minutes(60), false},
    };
    for (const auto& c : cases) {
        testsupport::write_file(folder / c.name, "# half an export");
        fs::last_write_time(folder / c.name, now - c.age);
    }
    commands::ExportLocalSessionsRequest request;
    request.directory = folder.string();
    request.sessions.push_back({});
    request.sessions.back().session_id = "no-such-session";
    (void)commands::export_local_sessions(request);
    for (const auto& c : cases) {
        EXPECT_EQ(!fs::exists(folder / c.name), c.removed)
            << c.name << ": an export removes only its own kind's partial files, once no live export can own them";
    }
}
