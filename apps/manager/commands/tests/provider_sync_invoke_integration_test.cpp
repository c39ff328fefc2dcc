// The provider-sync commands through the built tessalo-invoke, in a private HOME whose
// Codex home holds one rollout file and one database.

#include <gtest/gtest.h>

#include <unistd.h>

#include "tessalo/core/json/json.hpp"
#include "support/invoke.hpp"
#include "support/sqlite_fixture.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::write_file;

namespace {

class ProviderSyncInvoke : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(codex() / "config.toml", "model_provider = \"pellory\"\n");
        write_file(codex() / "sessions/2026/rollout-a.jsonl",
                   R"({"type":"session_meta","payload":{"id":"a","model_provider":"openai"}})" "\n");
        testsupport::sqlite_exec(codex() / "state_5.sqlite", "CREATE TABLE threads(id TEXT, model_provider TEXT);"
                                                             "INSERT INTO threads VALUES('a','openai');");
    }
    fs::path codex() const { return home.path() / ".codex"; }
    fs::path settings() const { return home.path() / ".davaz-irozuvo-rorave/settings.json"; }
    json::Value invoke(const std::string& name, const std::string& args) const {
        auto r = testsupport::run_invoke({name, args}, home.path());
        EXPECT_EQ(r.exit_code, 0) << r.err;
        auto value = json::parse_strict(r.answer());
        EXPECT_TRUE(value) << r.out;
        return value ? *value : json::Value();
    }

    testsupport::TempDir home;
};

}  // namespace

TEST_F(ProviderSyncInvoke, SyncedRunAnswersOkAndRemembersTheTarget) {
    const auto answer = invoke("sync_providers_now", R"({"targetProvider":" relay-x "})");
    EXPECT_EQ(answer["status"], "ok");
    EXPECT_EQ(answer["message"], "供应商已同步一次：1 个会话文件，1 行索引，跳过 0 个占用文件。");
    std::vector<std::string> keys;
    for (auto it = answer.begin(); it != answer.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"status", "message", "syncStatus", "targetProvider", "changedSessionFiles",
                                              "skippedLockedRolloutFiles", "sqliteRowsUpdated",
                                              "sqliteProviderRowsUpdated", "sqliteUserEventRowsUpdated",
                                              "sqliteCwdRowsUpdated", "updatedWorkspaceRoots",
                                              "encryptedContentWarning", "backupDir", "syncMessage"}));
    EXPECT_EQ(answer["targetProvider"], "relay-x");
    EXPECT_EQ(answer["syncMessage"], "Provider sync complete");
    const auto stored = json::parse_strict(read_file(settings()));
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["providerSyncLastSelectedProvider"], "relay-x");
    EXPECT_EQ((*stored)["providerSyncSavedProviders"], json::Value::parse(R"(["relay-x"])"));

    const auto targets = invoke("load_provider_sync_targets", "{}");
    EXPECT_EQ(targets["message"], "Provider 同步目标已加载。");
    EXPECT_EQ(json::write_compact(targets["targets"]),
              R"([{"id":"pellory","sources":["config"],"isCurrentProvider":true,"isManual":false,"isSaved":false},)"
              R"({"id":"openai","sources":["config"],"isCurrentProvider":false,"isManual":false,"isSaved":false},)"
              R"({"id":"relay-x","sources":["rollout","sqlite","manual"],"isCurrentProvider":false,"isManual":false,"isSaved":true}])")
        << "a saved name gains the source manual while isManual stays false";
}

TEST_F(ProviderSyncInvoke, RunThatDidNotCompleteAnswersFailedWithItsReason) {
    const fs::path lock = codex() / "tmp/provider-sync.lock";
    write_file(lock / "owner.json", R"({"pid":)" + std::to_string(::getpid()) + R"(,"startedAt":0})");
    const auto answer = invoke("sync_providers_now", "{}");
    EXPECT_EQ(answer["status"], "failed");
    EXPECT_EQ(answer["message"], "供应商同步失败：Provider sync lock exists: " + lock.string());
    EXPECT_EQ(answer["syncStatus"], "skipped");
    EXPECT_EQ(answer["targetProvider"], "pellory");
    EXPECT_FALSE(fs::exists(settings())) << "a run that did not complete stores nothing";
    EXPECT_EQ(read_file(codex() / "sessions/2026/rollout-a.jsonl"),
              R"({"type":"session_meta","payload":{"id":"a","model_provider":"openai"}})" "\n");
}
