#include "tessalo/core/connection_record/connection_record.hpp"

#include <gtest/gtest.h>

#include "tessalo/core/credentials/assistant_credentials.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;

namespace {

connection_record::PelloryConnectionMetadata sample() {
    return {"acct", "https://example.test/api/v1", "gpt-x", {"gpt-x", "gpt-y"}, "plus", "id-1"};
}

void sign_in(const std::string& id) {
    ASSERT_TRUE(credentials::store_secret_at(credentials::session_key,
                                                       R"({"accessToken":"t","account":{"id":")" + id + R"("}})"));
}

}  // namespace

TEST(ConnectionRecord, WrittenForm) {
    EXPECT_EQ(connection_record::write_pellory_connection_metadata(sample()),
              "{\n  \"accountId\": \"acct\",\n  \"baseUrl\": \"https://example.test/api/v1\",\n"
              "  \"defaultModel\": \"gpt-x\",\n  \"models\": [\n    \"gpt-x\",\n    \"gpt-y\"\n  ],\n"
              "  \"channel\": \"plus\",\n  \"installationId\": \"id-1\"\n}");
    auto bare = sample();
    bare.accountId.clear();
    bare.models.clear();
    EXPECT_EQ(connection_record::write_pellory_connection_metadata(bare),
              "{\n  \"baseUrl\": \"https://example.test/api/v1\",\n  \"defaultModel\": \"gpt-x\",\n"
              "  \"models\": [],\n  \"channel\": \"plus\",\n  \"installationId\": \"id-1\"\n}");
}

TEST(ConnectionRecord, ReadingRules) {
    const std::string good =
        R"({"baseUrl":"b","defaultModel":"m","models":["m"],"channel":"free","installationId":"i")";
    struct Case {
        std::string text;
        const char* error_part;  // null: accepted
    };
    const std::vector<Case> cases = {
        {good + "}", nullptr},
        {good + R"(,"extra":{"x":[1,null]}})", nullptr},
        {good + "}  \n", nullptr},
        {good + "} {}", "trailing characters"},
        {good + R"(,"accountId":null})", "invalid type: null, expected a string"},
        {good + R"(,"channel":"x"})", "duplicate"},
        {R"({"defaultModel":"m","models":[],"channel":"c","installationId":"i"})", "missing field `baseUrl`"},
        {R"({"baseUrl":"b","defaultModel":"m","models":[1],"channel":"c","installationId":"i"})",
         "invalid type: integer `1`, expected a string"},
        {"[]", "expected struct PelloryConnectionMetadata"},
    };
    for (const auto& c : cases) {
        auto r = connection_record::parse_pellory_connection_metadata(c.text);
        if (!c.error_part) {
            EXPECT_TRUE(r) << c.text << ": " << r.error().full();
            if (r) {
                EXPECT_EQ(r->accountId, "") << "a record without accountId reads as empty";
            }
        } else {
            ASSERT_FALSE(r) << c.text;
            EXPECT_NE(r.error().full().find(c.error_part), std::string::npos) << r.error().full();
        }
    }
}

TEST(ConnectionRecord, SaveLoadBoundToAccount) {
    testsupport::TempHome home;
    const auto path = home.state_dir() / "pellory-connection.json";
    EXPECT_EQ(connection_record::pellory_connection_path(), path);
    EXPECT_FALSE(connection_record::load_pellory_connection_metadata()) << "missing file";

    ASSERT_TRUE(connection_record::save_pellory_connection_metadata(sample()));
    EXPECT_EQ(std::distance(fs::directory_iterator(home.state_dir()), fs::directory_iterator()), 1)
        << "no temporary file stays behind";
    EXPECT_TRUE(credentials::is_missing(connection_record::load_pellory_connection_metadata().error()))
        << "no session: the credential store's error";

    sign_in("acct");
    auto loaded = connection_record::load_pellory_connection_metadata();
    ASSERT_TRUE(loaded) << loaded.error().full();
    EXPECT_EQ(loaded->models, sample().models);

    sign_in("other");
    EXPECT_EQ(connection_record::load_pellory_connection_metadata().error().message(), "当前账号尚未准备连接，请重试");

    auto no_account = sample();
    no_account.accountId.clear();
    ASSERT_TRUE(connection_record::save_pellory_connection_metadata(no_account));
    EXPECT_EQ(connection_record::load_pellory_connection_metadata().error().message(), "当前账号尚未准备连接，请重试");

    // An extra key in the file is dropped by the next save.
    sign_in("acct");
    testsupport::write_file(path, R"({"accountId":"acct","baseUrl":"b","defaultModel":"m","models":[],)"
                                  R"("channel":"c","installationId":"i","legacy":true})");
    auto with_extra = connection_record::load_pellory_connection_metadata();
    ASSERT_TRUE(with_extra);
    ASSERT_TRUE(connection_record::save_pellory_connection_metadata(*with_extra));
    EXPECT_EQ(testsupport::read_file(path).find("legacy"), std::string::npos);
}

TEST(ConnectionRecord, CurrentAccountId) {
    testsupport::TempHome home;
    sign_in(" spaced ");
    EXPECT_EQ(connection_record::current_account_id().value(), " spaced ");
    ASSERT_TRUE(credentials::store_secret_at(credentials::session_key, R"({"account":{"id":7}})"));
    EXPECT_EQ(connection_record::current_account_id().error().message(), "请重新登录");
    ASSERT_TRUE(credentials::store_secret_at(credentials::session_key, "nope"));
    EXPECT_EQ(connection_record::current_account_id().error().message(), "请重新登录");
}

TEST(ConnectionRecord, ChannelParser) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {" PLUS ", "plus"}, {"Pro", "pro"},     {"free\n", "free"},  {"gold", std::nullopt},
        {"", std::nullopt}, {"   ", std::nullopt}, {"\xEF\xBD\x90\xEF\xBD\x92\xEF\xBD\x8F", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(connection_record::parse_pellory_channel(text), expected) << text;
}

TEST(ConnectionRecord, InstallationIdLoader) {
    testsupport::TempHome home;
    auto id = connection_record::load_assistant_installation_id();
    ASSERT_TRUE(id);
    EXPECT_EQ(testsupport::read_file(home.state_dir() / "assistant-installation-id"), *id);
    EXPECT_EQ(connection_record::load_assistant_installation_id().value(), *id);
}
