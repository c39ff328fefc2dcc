// The session commands through the built tessalo-invoke, in a private HOME.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tessalo/core/credentials/assistant_credentials.hpp"
#include "tessalo/platform/env.hpp"
#include "support/invoke.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;

namespace {

struct Invoked {
    int exit_code = -1;
    std::string out;
    std::string err;
};

Invoked invoke(const fs::path& home, const std::string& name, const std::string& args,
               std::optional<std::string> codex_home = std::nullopt) {
    std::map<std::string, std::string> extra;
    if (codex_home) extra["CODEX_HOME"] = *codex_home;
    auto r = testsupport::run_invoke_env({name, args}, home, extra);
    return {r.exit_code, r.answer(), r.err};
}

const std::string session =
    R"({"accessToken":"tok-1","account":{"id":"acct-1","email":"u@example.com"},"refreshedAt":17,"plan":null})";

}  // namespace

TEST(AssistantSessionInvoke, SaveLoadClear) {
    testsupport::TempDir home;
    const fs::path state = home.path() / ".davaz-irozuvo-rorave";

    auto empty = invoke(home.path(), "load_assistant_session", "{}");
    EXPECT_EQ(empty.out, R"({"status":"ok","message":"助手当前未保存登录态。"})");

    auto saved = invoke(home.path(), "save_assistant_session", R"({"session":)" + session + "}");
    EXPECT_EQ(saved.out, R"({"status":"ok","message":"助手登录态已保存。"})");
    struct stat st{};
    ASSERT_EQ(::stat((state / "credentials").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    auto loaded = invoke(home.path(), "load_assistant_session", "{}");
    EXPECT_EQ(loaded.out, R"({"status":"ok","message":"助手登录态已加载。","accessToken":"tok-1",)"
                          R"("account":{"id":"acct-1","email":"u@example.com"},"refreshedAt":17,"plan":null})")
        << "the session's members follow in their stored order";

    // A connection record and a key for the account: sign-out removes all of it.
    testsupport::write_file(state / "pellory-connection.json", R"({"accountId":"acct-1"})");
    platform::env::set("HOME", home.path().string());
    ASSERT_TRUE(credentials::store_api_key("key-12345678"));
    const auto key_file = credentials::credential_path(state / "credentials",
                                                                 credentials::proxy_key_target().value());
    ASSERT_TRUE(fs::exists(key_file));

    auto cleared = invoke(home.path(), "clear_assistant_session", "{}");
    EXPECT_EQ(cleared.out, R"({"status":"ok","message":"助手登录态已清除。"})");
    EXPECT_FALSE(fs::exists(state / "pellory-connection.json"));
    EXPECT_FALSE(fs::exists(key_file));
    EXPECT_EQ(invoke(home.path(), "load_assistant_session", "{}").out,
              R"({"status":"ok","message":"助手当前未保存登录态。"})");
}

TEST(AssistantSessionInvoke, FailuresAndRejections) {
    testsupport::TempDir home;
    auto missing = invoke(home.path(), "save_assistant_session", "{}");
    EXPECT_EQ(missing.exit_code, 2) << "a missing session is rejected before the command runs";
    EXPECT_NE(missing.err.find("save_assistant_session"), std::string::npos);

    auto invalid = invoke(home.path(), "save_assistant_session", R"({"session":{"accessToken":"t","account":{}}})");
    EXPECT_EQ(invalid.out, R"({"status":"failed","message":"保存登录状态未完成，请重试或联系支持。"})");

    // A stored session without an account id loads as a failure with the reason.
    platform::env::set("HOME", home.path().string());
    ASSERT_TRUE(credentials::store_secret_at(credentials::session_key,
                                                       R"({"accessToken":"t","account":{}})"));
    EXPECT_EQ(invoke(home.path(), "load_assistant_session", "{}").out,
              R"({"status":"failed","message":"登录信息无效，请重新登录"})");

    // CODEX_HOME elsewhere: the first sign-in keeps the rule and fails.
    fs::create_directories(home.path() / "other");
    ASSERT_TRUE(credentials::clear_secret_at(credentials::session_key));
    EXPECT_EQ(invoke(home.path(), "save_assistant_session", R"({"session":)" + session + "}",
                     (home.path() / "other").string())
                  .out,
              R"({"status":"failed","message":"保存登录状态未完成，请重试或联系支持。"})");

    // ...but a sign-out still works and says what happened.
    ASSERT_TRUE(credentials::store_secret_at(credentials::session_key, session));
    auto out = invoke(home.path(), "clear_assistant_session", "{}", (home.path() / "other").string());
    EXPECT_EQ(out.out, R"({"status":"ok","message":"助手登录态已清除。CODEX_HOME 指向其他目录，)"
                       R"(Pellory 连接已从当前用户默认 Codex 目录（~/.codex）移除。"})");
    EXPECT_TRUE(credentials::is_missing(
        credentials::load_secret_at(credentials::session_key).error()));
}
