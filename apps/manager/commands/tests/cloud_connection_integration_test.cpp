#include "manager/commands/cloud_connection_commands.hpp"

#include <gtest/gtest.h>

#include "tessalo/core/connection_record/connection_record.hpp"
#include "tessalo/core/credentials/assistant_credentials.hpp"
#include "tessalo/core/diagnostic_log/diagnostic_log.hpp"
#include "tessalo/core/cloud_connection/cloud_connection.hpp"
#include "tessalo/core/native_catalog/native_catalog.hpp"
#include "tessalo/platform/env.hpp"
#include "support/service_stand_in.hpp"
#include "support/temp_home.hpp"

using namespace commands;
namespace fs = std::filesystem;
using testsupport::envelope;
using testsupport::no_data;

namespace {

const std::string k_token = "access-token-0001";
const std::string k_connection = "/api/v1/assistant/connection";
const std::string k_channel = "/api/v1/assistant/channel";

struct ConnectionCommands : ::testing::Test {
    testsupport::TempHome home;
    testsupport::ServiceStandIn service;

    ConnectionCommands() {
        platform::env::set("TESSALO_DEV_SERVICE_BASE", service.origin());
        platform::env::remove("TESSALO_DEV_CA_FILE");
        pellory_detail::set_exchange_timeout(std::chrono::milliseconds(20000));
    }
    ~ConnectionCommands() override { platform::env::remove("TESSALO_DEV_SERVICE_BASE"); }

    void sign_in(const std::string& account = "acct-1", const std::string& token = k_token) {
        json::Value session = {{"accessToken", token},
                               {"refreshToken", "r"},
                               {"account", {{"id", account}, {"email", "a@example.com"}}}};
        ASSERT_TRUE(credentials::store_secret_at(credentials::session_key, json::write_compact(session)));
    }
    json::Value data(std::string key = "sk-pellory-0001-abcdef") {
        return {{"base_url", service.origin() + "/api/v1"},
                {"api_key", key},
                {"models", {" gpt-6.1-sol ", "", "gpt-6-astra"}},
                {"channel", "plus"},
                {"installation_id", "  "}};
    }
    CommandResult provision(const std::string& token = k_token) { return provision_pellory_connection({token}); }
};

std::string answer_text(const CommandResult& r) { return *to_answer(r); }

}  // namespace

TEST_F(ConnectionCommands, ProvisionStoresKeyAndRecordThenCheckSaysConnected) {
    sign_in();
    service.reply(k_connection, envelope(0, data(), "ok"));
    auto r = provision();
    ASSERT_EQ(r.status, "ok") << r.message;
    EXPECT_EQ(r.message, "Pellory连接已准备，启动 Codex 时写入本机配置。");
    auto local_id = *connection_record::load_assistant_installation_id();
    EXPECT_EQ(answer_text(r),
              R"({"status":"ok","message":"Pellory连接已准备，启动 Codex 时写入本机配置。","connected":true,"baseUrl":")" +
                  service.origin() + R"(/api/v1","defaultModel":"gpt-6-astra","models":["gpt-6.1-sol","gpt-6-astra"],"channel":"plus","installationId":")" +
                  local_id + R"(","backupPath":null})");

    auto requests = service.requests_to(k_connection);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer " + k_token);
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    EXPECT_FALSE(requests[0].header("user-agent")) << "the connection calls send no User-Agent";
    EXPECT_EQ(requests[0].body, R"({"installation_id":")" + local_id + "\"}");

    EXPECT_EQ(**credentials::optional_api_key(), "sk-pellory-0001-abcdef");
    auto record = connection_record::load_pellory_connection_metadata();
    ASSERT_TRUE(record) << record.error().full();
    EXPECT_EQ(record->accountId, "acct-1");
    EXPECT_EQ(record->installationId, local_id) << "a blank id from the service gives the local one";

    auto log = testsupport::read_file(diagnostic_log::diagnostic_log_path());
    EXPECT_NE(log.find(R"("event":"manager.pellory_legacy_model_list_ignored","detail":{"returned_count":3,"configured_count":2})"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("sk-pellory-0001"), std::string::npos) << "the key never reaches the log";
    EXPECT_EQ(log.find(k_token), std::string::npos) << "nor the token";

    auto check = check_pellory_connection();
    EXPECT_EQ(answer_text(check), R"({"status":"ok","message":"Pellory已连接。","connected":true,"baseUrl":"","defaultModel":"","models":[],"channel":"","installationId":")" +
                                      local_id + R"(","backupPath":null})");
}

TEST_F(ConnectionCommands, ServiceFailuresAnswerTheirMessagesAndStoreNothing) {
    sign_in();
    json::Value unapproved = data();
    unapproved["base_url"] = "https://elsewhere.example/api/v1";
    json::Value blank_models = data();
    blank_models["models"] = {" ", ""};
    json::Value null_model = data();
    null_model["models"] = {"a", nullptr};
    struct Case {
        const char* what;
        testsupport::Reply reply;
        std::string expected;
        bool prefix_only = false;
    } cases[] = {
        {"data null", {200, envelope(0, nullptr, "ok")}, "Pellory没有返回连接配置。"},
        {"data missing", {200, envelope(0, no_data(), "ok")}, "Pellory没有返回连接配置。"},
        {"500 with code 0", {500, envelope(0, no_data(), "  服务繁忙 \n")}, "服务繁忙"},
        {"500 with a blank message", {500, envelope(0, no_data(), "  ")}, "Pellory连接配置失败"},
        {"code not 0", {200, envelope(4001, data(), "账号已停用")}, "账号已停用"},
        {"HTML page", {200, "<html>oops</html>", "text/html"}, "解析Pellory连接结果失败：", true},
        {"no message", {200, R"({"code":0,"data":null})"}, "解析Pellory连接结果失败：missing field `message`"},
        {"code as text", {200, R"({"code":"0","message":"ok"})"}, "解析Pellory连接结果失败：", true},
        {"code with a fraction", {200, R"({"code":0.0,"message":"ok"})"}, "解析Pellory连接结果失败：", true},
        {"repeated key", {200, R"({"code":0,"code":0,"message":"ok"})"}, "解析Pellory连接结果失败：", true},
        {"null model id", {200, envelope(0, null_model, "ok")}, "解析Pellory连接结果失败：", true},
        {"blank models", {200, envelope(0, blank_models, "ok")}, "当前账号没有可用的 Codex 模型，请稍后重试。"},
        {"unapproved base", {200, envelope(0, unapproved, "ok")}, "当前连接地址不在批准目录中。"},
    };
    for (const auto& c : cases) {
        service.reply(k_connection, c.reply);
        auto r = provision();
        EXPECT_EQ(r.status, "failed") << c.what;
        if (c.prefix_only) {
            EXPECT_TRUE(r.message.starts_with(c.expected) && r.message.size() > c.expected.size())
                << c.what << ": " << r.message;
        } else {
            EXPECT_EQ(r.message, c.expected) << c.what;
        }
        EXPECT_EQ(json::write_compact(r.payload), json::write_compact(answers::to_json(PelloryConnectionPayload{}))) << c.what;
    }
    EXPECT_FALSE(*credentials::optional_api_key()) << "no failure stores a key";
    EXPECT_FALSE(fs::exists(connection_record::pellory_connection_path()));
}

TEST_F(ConnectionCommands, HangingServiceEndsAtTheTimeLimit) {
    sign_in();
    pellory_detail::set_exchange_timeout(std::chrono::milliseconds(400));
    service.reply(k_connection, testsupport::Reply{200, envelope(0, data(), "ok"), "application/json",
                                                   std::chrono::milliseconds(5000)});
    auto started = std::chrono::steady_clock::now();
    auto r = provision();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    EXPECT_EQ(r.status, "failed");
    EXPECT_TRUE(r.message.starts_with("连接Pellory失败：")) << r.message;
}

TEST_F(ConnectionCommands, TokenMustMatchTheStoredSession) {
    service.reply(k_connection, envelope(0, data(), "ok"));
    EXPECT_EQ(provision().message, "请先登录Pellory");
    sign_in();
    EXPECT_EQ(provision("another-token").message, "登录状态已变化，请重试");
    EXPECT_TRUE(service.requests().empty()) << "nothing is sent without the stored token";
}

TEST_F(ConnectionCommands, ReplacedKeyIsTakenOutOfTheUsersCodexHomeFirst) {
    sign_in();
    service.reply(k_connection, envelope(0, data("sk-pellory-old-000001"), "ok"));
    ASSERT_EQ(provision().status, "ok");
    auto codex = home.codex_home();
    ASSERT_TRUE(cloud_connection::apply_with_catalog(codex, home.home(), service.origin() + "/api/v1",
                                                     "sk-pellory-old-000001", {"gpt-6-astra"}, "",
                                                     native_catalog::embedded_catalog()));
    ASSERT_NE(testsupport::read_file(codex / "auth.json").find("sk-pellory-old-000001"), std::string::npos);

    platform::env::set("CODEX_HOME", (home.home() / "elsewhere").string());
    service.reply(k_connection, envelope(0, data("sk-pellory-new-000002"), "ok"));
    auto r = provision();
    ASSERT_EQ(r.status, "ok") << r.message;
    EXPECT_EQ(testsupport::read_file(codex / "auth.json").find("sk-pellory-old-000001"), std::string::npos)
        << "the old key left the user's own .codex, whatever CODEX_HOME says";
    EXPECT_EQ(testsupport::read_file(codex / "config.toml").find("sk-pellory-old-000001"), std::string::npos);
    EXPECT_EQ(**credentials::optional_api_key(), "sk-pellory-new-000002");
}

TEST_F(ConnectionCommands, ChannelSwitch) {
    sign_in();
    service.reply(k_channel, envelope(0, json::Value{{"channel", "PRO"}}, "ok"));
    auto without_record = switch_pellory_channel({k_token, " Plus "});
    ASSERT_EQ(without_record.status, "ok") << without_record.message;
    EXPECT_EQ(without_record.message, "Pellory当前通道已切换。");
    EXPECT_FALSE(without_record.payload["connected"].get<bool>()) << "no record: not claimed as connected";
    EXPECT_EQ(without_record.payload["channel"], "pro");
    EXPECT_FALSE(fs::exists(connection_record::pellory_connection_path())) << "no record is created";
    auto sent = service.requests_to(k_channel).at(0);
    EXPECT_EQ(sent.body, R"({"installation_id":")" + *connection_record::load_assistant_installation_id() + R"(","channel":"plus"})");
    EXPECT_EQ(sent.header("authorization"), "Bearer " + k_token);

    service.reply(k_connection, envelope(0, data(), "ok"));
    ASSERT_EQ(provision().status, "ok");
    service.reply(k_channel, envelope(0, no_data(), "ok"));
    auto with_record = switch_pellory_channel({k_token, "free"});
    EXPECT_TRUE(with_record.payload["connected"].get<bool>());
    EXPECT_EQ(connection_record::load_pellory_connection_metadata()->channel, "free") << "no data: the requested channel is recorded";

    EXPECT_EQ(switch_pellory_channel({k_token, "ｐｒｏ"}).message, "通道选择无效，请重试");
    service.reply(k_channel, envelope(0, json::Value{{"channel", "gold"}}, "ok"));
    EXPECT_EQ(switch_pellory_channel({k_token, "pro"}).message, "通道切换结果无效，请重试");
    service.reply(k_channel, testsupport::Reply{403, envelope(1, no_data(), "")});
    EXPECT_EQ(switch_pellory_channel({k_token, "pro"}).message, "通道切换失败");
}

TEST_F(ConnectionCommands, CheckWithoutSessionOrWithAnotherAccountsRecord) {
    auto first = check_pellory_connection();
    EXPECT_EQ(first.status, "ok");
    EXPECT_EQ(first.message, "请先登录Pellory");
    EXPECT_FALSE(first.payload["installationId"].get<std::string>().empty()) << "the id is created on first use";

    sign_in("acct-1");
    service.reply(k_connection, envelope(0, data(), "ok"));
    ASSERT_EQ(provision().status, "ok");
    sign_in("acct-2");
    auto other = check_pellory_connection();
    EXPECT_EQ(other.message, "Pellory尚未配置。") << "a record of another account is no connection";
    EXPECT_FALSE(other.payload["connected"].get<bool>());
}

TEST_F(ConnectionCommands, ARedirectToAnotherOriginFailsTheCallAndTakesNoBearer) {
    sign_in();
    testsupport::ServiceStandIn other;
    other.reply("/elsewhere", envelope(0, data(), "ok"));
    service.reply(k_connection, testsupport::Reply{307, "", "text/plain", {},
                                                   {{"Location", "http://localhost:" + std::to_string(other.port()) + "/elsewhere"}}});
    auto r = provision();
    EXPECT_EQ(r.status, "failed") << "an answer from another origin is never trusted as the service's";
    EXPECT_TRUE(r.message.starts_with("连接Pellory失败：")) << r.message;
    EXPECT_TRUE(other.requests_to("/elsewhere").empty()) << "nothing, and so no bearer token, goes to the other origin";
    EXPECT_FALSE(credentials::optional_api_key().value()) << "no key from a redirected answer is stored";
}

TEST(ConnectionCommandsTls, ProvisionOverHttpsWithTheTestCa) {
    testsupport::TempHome home;
    testsupport::ServiceStandIn service({.tls = true});
    platform::env::set("TESSALO_DEV_SERVICE_BASE", service.origin());
    platform::env::set("TESSALO_DEV_CA_FILE", service.ca_file().string());
    json::Value session = {{"accessToken", k_token}, {"account", {{"id", "acct-1"}}}};
    ASSERT_TRUE(credentials::store_secret_at(credentials::session_key, json::write_compact(session)));
    service.reply(k_connection, envelope(0, json::Value{{"base_url", service.origin() + "/api/v1"},
                                                        {"api_key", "sk-pellory-tls-000001"},
                                                        {"models", {"gpt-6-astra"}}},
                                         "ok"));
    auto r = provision_pellory_connection({k_token});
    platform::env::remove("TESSALO_DEV_SERVICE_BASE");
    platform::env::remove("TESSALO_DEV_CA_FILE");
    EXPECT_EQ(r.status, "ok") << r.message;
    EXPECT_EQ(r.payload["channel"], "") << "a missing channel reads as empty";
}
