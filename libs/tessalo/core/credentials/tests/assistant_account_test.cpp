#include "tessalo/core/credentials/assistant_account.hpp"

#include <gtest/gtest.h>

#include "tessalo/core/credentials/assistant_credentials.hpp"
#include "tessalo/platform/env.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
namespace aa = credentials::account;
namespace ac = credentials;

namespace {

json::Value session_for(const std::string& id, const std::string& token = "token-1") {
    json::Value v = json::Value::object();
    v["accessToken"] = token;
    v["account"] = json::Value::object();
    v["account"]["id"] = id;
    v["account"]["email"] = "a@example.com";
    return v;
}

// Records every cloud clear and can be told to fail.
struct FakeCloud {
    struct Call {
        fs::path codex_home;
        std::string key;
    };
    std::vector<Call> calls;
    std::optional<std::string> fail_with;
    aa::CloudConnection connection;

    FakeCloud() {
        aa::CloudConnection& c = connection;
        c.user_home = []() -> tessalo::Result<fs::path> { return fs::path(*platform::env::get("HOME")); };
        c.clear = [this](const fs::path& h, const fs::path&, const std::string& key) -> tessalo::Result<void> {
            if (fail_with) return tessalo::fail(*fail_with);
            calls.push_back({h, key});
            return {};
        };
    }
};

struct AccountFixture : ::testing::Test {
    testsupport::TempHome home;
    FakeCloud cloud;
    fs::path record() const { return home.state_dir() / "pellory-connection.json"; }
    fs::path codex() const { return home.codex_home(); }
};

}  // namespace

TEST(AccountId, Requirements) {
    struct Case {
        std::string session;
        bool ok;
        const char* why;
    };
    const std::string long_id(257, 'a');
    const std::vector<Case> cases = {
        {R"({"accessToken":"t","account":{"id":" a "}})", true, "id kept with spaces"},
        {R"({"accessToken":"t","account":{"id":"   "}})", false, "blank id"},
        {R"({"accessToken":"t","account":{}})", false, "no id"},
        {R"({"accessToken":"t","account":{"id":1}})", false, "number id"},
        {R"({"accessToken":"t","account":{"id":")" + long_id + R"("}})", false, "id over 256 bytes"},
        {R"({"accessToken":"","account":{"id":"a"}})", false, "empty token"},
        {R"({"accessToken":"a\nb","account":{"id":"a"}})", false, "control character in token"},
        {R"({"account":{"id":"a"}})", false, "no token"},
        {R"([1])", false, "not an object"},
    };
    for (const auto& c : cases) {
        auto r = aa::account_id(json::parse_strict(c.session).value());
        EXPECT_EQ(r.has_value(), c.ok) << c.why;
        if (!c.ok && !r) {
            EXPECT_EQ(r.error().message(), "登录信息无效，请重新登录") << c.why;
        }
    }
    EXPECT_EQ(aa::account_id(json::parse_strict(cases[0].session).value()).value(), " a ");
}

TEST_F(AccountFixture, LoadStates) {
    EXPECT_EQ(aa::load_session().value(), std::nullopt);
    ASSERT_TRUE(ac::store_secret_at(ac::session_key, "not json"));
    EXPECT_EQ(aa::load_session().error().message(), "本机登录信息格式异常，请联系支持");
    fs::permissions(ac::credential_path(home.state_dir() / "credentials", ac::session_key), fs::perms(0644));
    EXPECT_EQ(aa::load_session().error().message(), "本机登录信息暂不可用，请重试");
}

TEST_F(AccountFixture, ValidateToken) {
    EXPECT_EQ(aa::validate_token("token-1").error().message(), "请先登录Pellory");
    ASSERT_TRUE(aa::save_session(session_for("acct"), codex(), record(), cloud.connection));
    EXPECT_TRUE(aa::validate_token("token-1"));
    EXPECT_EQ(aa::validate_token("token-1 ").error().message(), "登录状态已变化，请重试");
}

TEST_F(AccountFixture, FirstSaveRemovesRecordButNeedsNoKey) {
    testsupport::write_file(record(), "{}");
    ASSERT_TRUE(aa::save_session(session_for("acct"), codex(), record(), cloud.connection));
    EXPECT_FALSE(fs::exists(record())) << "a stale record of an earlier account is deleted";
    EXPECT_TRUE(cloud.calls.empty()) << "no key stored: the Codex home is not touched";
    EXPECT_EQ(aa::load_session().value().value(), session_for("acct"));
}

TEST_F(AccountFixture, SameAccountSaveKeepsConnection) {
    ASSERT_TRUE(aa::save_session(session_for("acct"), codex(), record(), cloud.connection));
    ASSERT_TRUE(ac::store_api_key("key-12345678"));
    testsupport::write_file(record(), "{}");
    ASSERT_TRUE(aa::save_session(session_for("acct", "token-2"), codex(), record(), cloud.connection));
    EXPECT_TRUE(cloud.calls.empty());
    EXPECT_TRUE(fs::exists(record())) << "refreshing the same account keeps the connection";
    EXPECT_EQ(ac::load_api_key().value(), "key-12345678");
}

TEST_F(AccountFixture, OtherAccountSaveRemovesOldConnectionFirst) {
    ASSERT_TRUE(aa::save_session(session_for("old"), codex(), record(), cloud.connection));
    ASSERT_TRUE(ac::store_api_key("old-key-123"));
    const auto old_target = ac::proxy_key_target().value();
    testsupport::write_file(record(), "{}");

    ASSERT_TRUE(aa::save_session(session_for("new"), codex(), record(), cloud.connection));
    ASSERT_EQ(cloud.calls.size(), 1u);
    EXPECT_EQ(cloud.calls[0].codex_home, codex());
    EXPECT_EQ(cloud.calls[0].key, "old-key-123") << "the old key takes the old entry out";
    EXPECT_FALSE(fs::exists(record()));
    EXPECT_TRUE(ac::is_missing(ac::load_secret_at(old_target).error())) << "the old account's key is gone";
    EXPECT_EQ(aa::account_id(aa::load_session().value().value()).value(), "new");
}

TEST_F(AccountFixture, FailedCloudClearStoresNothing) {
    ASSERT_TRUE(aa::save_session(session_for("old"), codex(), record(), cloud.connection));
    ASSERT_TRUE(ac::store_api_key("old-key-123"));
    cloud.fail_with = "busy";
    EXPECT_EQ(aa::save_session(session_for("new"), codex(), record(), cloud.connection).error().message(), "busy");
    EXPECT_EQ(aa::account_id(aa::load_session().value().value()).value(), "old");
    EXPECT_FALSE(aa::clear_session(codex(), record(), cloud.connection));
    EXPECT_TRUE(aa::load_session().value().has_value()) << "a failed sign-out keeps the session";
}

TEST_F(AccountFixture, SignOutRemovesSessionKeyAndRecord) {
    ASSERT_TRUE(aa::save_session(session_for("acct"), codex(), record(), cloud.connection));
    ASSERT_TRUE(ac::store_api_key("key-12345678"));
    const auto key_target = ac::proxy_key_target().value();
    testsupport::write_file(record(), R"({"accountId":"acct"})");

    auto outcome = aa::clear_session(codex(), record(), cloud.connection);
    ASSERT_TRUE(outcome) << outcome.error().full();
    EXPECT_FALSE(outcome->codex_home_elsewhere);
    ASSERT_EQ(cloud.calls.size(), 1u);
    EXPECT_FALSE(fs::exists(record()));
    EXPECT_EQ(aa::load_session().value(), std::nullopt);
    EXPECT_TRUE(ac::is_missing(ac::load_secret_at(key_target).error()));
    EXPECT_TRUE(aa::clear_session(codex(), record(), cloud.connection)) << "signing out twice is fine";
}

TEST_F(AccountFixture, CodexHomeElsewhere) {
    const fs::path elsewhere = home.home() / "other-codex";
    fs::create_directories(elsewhere);
    ASSERT_TRUE(aa::save_session(session_for("acct"), codex(), record(), cloud.connection));
    ASSERT_TRUE(ac::store_api_key("key-12345678"));
    testsupport::write_file(record(), "{}");

    EXPECT_EQ(aa::save_session(session_for("other"), elsewhere, record(), cloud.connection).error().message(),
              "macOS 版本请使用当前用户默认 Codex 目录")
        << "a change of account keeps the rule";
    EXPECT_EQ(aa::clear_connection(elsewhere, record(), cloud.connection).error().message(),
              "macOS 版本请使用当前用户默认 Codex 目录");

    auto outcome = aa::clear_session(elsewhere, record(), cloud.connection);
    ASSERT_TRUE(outcome) << outcome.error().full();
    EXPECT_TRUE(outcome->codex_home_elsewhere);
    ASSERT_EQ(cloud.calls.size(), 1u);
    EXPECT_EQ(cloud.calls[0].codex_home, codex()) << "only the user's own .codex is ever cleaned";
    EXPECT_FALSE(fs::exists(record()));
    EXPECT_EQ(aa::load_session().value(), std::nullopt) << "sign-out still removes the session";
}

TEST_F(AccountFixture, BrokenStoredKeyBlocksSignOut) {
    ASSERT_TRUE(aa::save_session(session_for("acct"), codex(), record(), cloud.connection));
    ASSERT_TRUE(ac::store_secret_at(ac::proxy_key_target().value(), "short"));
    EXPECT_EQ(aa::clear_session(codex(), record(), cloud.connection).error().message(), "Pellory Proxy Key 长度无效");
}

TEST(ReadStateFile, Rules) {
    testsupport::TempHome home;
    const auto dir = home.home() / "state";
    fs::create_directories(dir);
    EXPECT_EQ(aa::read_file(dir / "missing").value(), std::nullopt);
    testsupport::write_file(dir / "f", "bytes");
    EXPECT_EQ(aa::read_file(dir / "f").value(), "bytes");
    EXPECT_EQ(aa::read_file("relative").error().message(), "本机配置路径无效");
    EXPECT_EQ(aa::read_file(dir / ".." / "state" / "f").error().message(), "本机配置路径无效");
    fs::create_directory_symlink(dir, home.home() / "link");
    EXPECT_EQ(aa::read_file(home.home() / "link" / "f").error().message(), "配置目录包含链接或重定向，请联系支持");
    testsupport::write_file(dir / "big", std::string(4194305, 'x'));
    EXPECT_EQ(aa::read_file(dir / "big").error().message(), "本机配置过大，请联系支持");
    testsupport::write_file(dir / "max", std::string(4194304, 'x'));
    EXPECT_EQ(aa::read_file(dir / "max").value()->size(), 4194304u);
}
