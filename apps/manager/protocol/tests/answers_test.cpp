#include "manager/protocol/answers.hpp"

#include <gtest/gtest.h>

#include "manager/protocol/command_result.hpp"

namespace {

std::string text_of(const commands::CommandResult& r) {
    auto t = commands::to_answer(r);
    EXPECT_TRUE(t.has_value()) << (t ? "" : t.error().message());
    return t.value_or("");
}

TEST(AnswerRecords, GoldenCompactAnswers) {
    answers::PelloryConnectionPayload conn;
    conn.connected = true;
    conn.base_url = "https://h/api/v1";
    conn.models = {"a", "b"};
    EXPECT_EQ(text_of(commands::ok("已连接。", answers::to_json(conn))),
              R"({"status":"ok","message":"已连接。","connected":true,"baseUrl":"https://h/api/v1","defaultModel":"",)"
              R"("models":["a","b"],"channel":"","installationId":"","backupPath":null})")
        << "an absent backup path is null, never left out";

    answers::OverviewPayload overview;
    overview.codex_app = {overview::PathStatus::missing, std::nullopt};
    overview.silent_shortcut = {overview::PathStatus::installed, "/Applications/S.app"};
    overview.management_shortcut = {overview::PathStatus::missing, std::nullopt};
    overview.current_version = "0.1.42";
    EXPECT_EQ(json::write_compact(answers::to_json(overview)),
              R"({"codex_app":{"status":"missing","path":null},"codex_version":null,)"
              R"("silent_shortcut":{"status":"installed","path":"/Applications/S.app"},)"
              R"("management_shortcut":{"status":"missing","path":null},"latest_launch":null,)"
              R"("current_version":"0.1.42","update_status":"","settings_path":"","logs_path":"","is_elevated":null})");

    answers::LaunchStatus launch{"ok", "已启动", 5, 9229, std::nullopt, std::nullopt};
    EXPECT_EQ(json::write_compact(answers::to_json(launch)),
              R"({"status":"ok","message":"已启动","started_at_ms":5,"debug_port":9229,"helper_port":null,"codex_app":null})");

    answers::ZedRemoteProject project;
    project.ssh = {"me", "box", std::nullopt};
    project.source = "recent";
    EXPECT_EQ(json::write_compact(answers::to_json(project)),
              R"({"id":"","label":"","hostId":"","ssh":{"user":"me","host":"box","port":null},)"
              R"("path":"","url":"","source":"recent","lastOpenedAtMs":null,"isCurrent":false})");

    answers::AssistantUpdatePayload update;
    update.percent = 255;
    auto u = json::write_compact(answers::to_json(update));
    EXPECT_NE(u.find(R"("percent":255,"nextAutoCheckAt":null})"), std::string::npos) << u;
}

TEST(AnswerRecords, ListsOfDomainRecordsAndHandedOverValues) {
    answers::CcsProvidersPayload ccs{"/db", {{"s", "n", "u", "k", "responses", "c", "a"}}};
    EXPECT_EQ(json::write_compact(answers::to_json(ccs)),
              R"({"dbPath":"/db","providers":[{"sourceId":"s","name":"n","baseUrl":"u","apiKey":"k",)"
              R"("protocol":"responses","configContents":"c","authContents":"a"}]})")
        << "a domain record written by this layer keeps every key in order";

    answers::RemoveEnvConflictsPayload removed{{{"OPENAI_BASE_URL", true, false}}, std::nullopt,
                                               {{"OPENAI_API_KEY", "user", true}}};
    EXPECT_EQ(json::write_compact(answers::to_json(removed)),
              R"({"removed":[{"name":"OPENAI_BASE_URL","removedProcess":true,"removedUser":false}],)"
              R"("backupPath":null,"remaining":[{"name":"OPENAI_API_KEY","source":"user","valuePresent":true}]})");

    answers::LocalSessionsPayload sessions;
    sessions.sessions = nullptr;
    EXPECT_EQ(json::write_compact(answers::to_json(sessions)), R"({"dbPath":"","dbPaths":[],"sessions":[]})")
        << "no sessions handed over is an empty list, never null";

    answers::RelaySwitchPayload relay_switch;
    EXPECT_EQ(json::write_compact(answers::to_json(relay_switch)),
              R"({"settings":null,"relay":{"authenticated":false,"authSource":"","accountLabel":null,"configPath":"",)"
              R"("configured":false,"requiresOpenaiAuth":false,"hasBearerToken":false,"backupPath":null},)"
              R"("settingsPath":"","userScripts":null})")
        << "owner-written values left unset are null; the nested record is written by its own table";
}

TEST(AnswerRecords, DeleteResultRepeatsStatusAndMessage) {
    answers::DeleteResult result{sessions::DeleteStatus::local_deleted, "s1", "已删除本地会话", std::nullopt, "/b/x.json"};
    auto text = text_of(commands::ok("done", answers::to_json(result)));
    EXPECT_EQ(text, R"({"status":"ok","message":"done","status":"local_deleted","session_id":"s1",)"
                    R"("message":"已删除本地会话","undo_token":null,"backup_path":"/b/x.json"})");
}

TEST(AnswerRecords, FreePayloads) {
    EXPECT_EQ(text_of(commands::ok("", nullptr)), R"({"status":"ok","message":""})");
    EXPECT_EQ(text_of(commands::ok("已在系统浏览器打开链接。", {{"url", "https://x"}})),
              R"({"status":"ok","message":"已在系统浏览器打开链接。","url":"https://x"})");
    struct Case {
        json::Value payload;
        const char* error;
    };
    const Case cases[] = {
        {json::Value::array({1}), "can only flatten structs and maps (got a sequence)"},
        {json::Value(true), "can only flatten structs and maps (got a boolean)"},
        {json::Value(3), "can only flatten structs and maps (got an integer)"},
        {json::Value(1.5), "can only flatten structs and maps (got a float)"},
        {json::Value("s"), "can only flatten structs and maps (got a string)"},
    };
    for (const auto& c : cases) {
        auto r = commands::to_answer(commands::failed("x", c.payload));
        ASSERT_FALSE(r.has_value()) << c.payload.dump();
        EXPECT_EQ(r.error().message(), c.error);
    }
}

}  // namespace
