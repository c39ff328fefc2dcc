// The environment-conflict and cc-switch commands through the built tessalo-invoke.

#include <gtest/gtest.h>

#include "tessalo/core/json/json.hpp"
#include "support/invoke.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;

namespace {

TEST(EnvConflictsInvoke, RemovesOneConfirmedVariableAndWritesTheBackup) {
    testsupport::TempDir home;
    auto r = testsupport::run_invoke_env(
        {"remove_env_conflicts", R"({"request":{"names":[" OPENAI_X ","openai_y"]}})"}, home.path(), {{"OPENAI_X", "1"}});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto answer = json::parse_strict(r.answer());
    ASSERT_TRUE(answer) << r.out;
    EXPECT_EQ((*answer)["status"], "ok");
    EXPECT_EQ((*answer)["message"], "环境变量已按确认项删除；重新启动 Codex 后生效。");
    EXPECT_EQ((*answer)["removed"], json::Value::parse(R"([{"name":"OPENAI_X","removedProcess":true,"removedUser":false}])"));
    for (const auto& c : (*answer)["remaining"]) EXPECT_NE(c["name"], "OPENAI_X");

    const fs::path backups = home.path() / ".davaz-irozuvo-rorave" / "backups";
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(backups)) files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u);
    std::string file_name = files[0].filename().string();
    EXPECT_TRUE(file_name.starts_with("env-conflicts-") && file_name.ends_with(".json")) << file_name;
    EXPECT_EQ((*answer)["backupPath"], files[0].string());
    EXPECT_EQ(testsupport::read_file(files[0]),
              "[\n  {\n    \"name\": \"OPENAI_X\",\n    \"source\": \"process\",\n    \"valuePresent\": true\n  }\n]");
    EXPECT_EQ(fs::status(backups).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(EnvConflictsInvoke, CheckAndRejectedRequests) {
    testsupport::TempDir home;
    auto check = testsupport::run_invoke_env({"check_env_conflicts", "{}"}, home.path(), {{"OPENAI_API_KEY", " "}});
    auto answer = json::parse_strict(check.answer());
    ASSERT_TRUE(answer) << check.out;
    EXPECT_EQ((*answer)["message"], "检测到可能覆盖 Codex 供应商配置的 OPENAI 环境变量。");
    bool found = false;
    for (const auto& c : (*answer)["conflicts"]) {
        if (c["name"] == "OPENAI_API_KEY") found = c == json::Value::parse(R"({"name":"OPENAI_API_KEY","source":"process","valuePresent":false})");
    }
    EXPECT_TRUE(found) << check.out;

    auto none = testsupport::run_invoke_env({"remove_env_conflicts", R"({"request":{"names":[]}})"}, home.path(), {});
    EXPECT_NE(none.answer().find(R"("removed":[],"backupPath":null,"remaining":)"), std::string::npos) << none.out;
    EXPECT_FALSE(fs::exists(home.path() / ".davaz-irozuvo-rorave" / "backups"));

    auto bad = testsupport::run_invoke_env({"remove_env_conflicts", R"({"request":{}})"}, home.path(), {});
    EXPECT_NE(bad.exit_code, 0);
}

TEST(CcsProvidersInvoke, LoadWithoutDatabase) {
    testsupport::TempDir home;
    auto r = testsupport::run_invoke({"load_ccs_providers", "{}"}, home.path());
    EXPECT_EQ(r.answer(), R"({"status":"ok","message":"已读取 cc-switch Codex 供应商配置：0 个。","dbPath":")" +
                              (home.path() / ".cc-switch" / "cc-switch.db").string() + R"(","providers":[]})");
}

}  // namespace
