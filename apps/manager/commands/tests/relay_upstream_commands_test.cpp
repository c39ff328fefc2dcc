// The upstream checks of a relay profile against a loopback stand-in of a relay.

#include "manager/commands/relay_upstream_commands.hpp"

#include <gtest/gtest.h>

#include "tessalo/core/model_catalog/model_fetch.hpp"
#include "tessalo/core/relay_config/relay_test.hpp"
#include "support/service_stand_in.hpp"
#include "support/temp_home.hpp"

namespace {

using commands::CommandResult;
using settings::RelayMode;
using settings::RelayProfile;
using settings::RelayProtocol;
using testsupport::Reply;
using testsupport::ServiceStandIn;

RelayProfile relay(std::string base, std::string key, std::string name = "中转") {
    RelayProfile p;
    p.id = "r1";
    p.name = std::move(name);
    p.relay_mode = RelayMode::mixed_api;
    p.upstream_base_url = std::move(base);
    p.api_key = std::move(key);
    // The test accessors read the profile's own texts first.
    if (!p.upstream_base_url.empty()) {
        p.config_contents = "model_provider = \"r\"\n\n[model_providers.r]\nbase_url = \"" + p.upstream_base_url + "\"\n";
    }
    if (!p.api_key.empty()) p.auth_contents = "{\"OPENAI_API_KEY\": \"" + p.api_key + "\"}";
    return p;
}

const std::string k_two_models = R"({"data":[{"id":"gpt-a"},{"id":" gpt-b "},{"id":"gpt-a"}]})";

class RelayUpstreamTest : public ::testing::Test {
protected:
    testsupport::TempHome home;
    ServiceStandIn upstream;
};

// ---- model list ----

TEST_F(RelayUpstreamTest, ModelListAsksTheEndpointWithTheKeyAndAnswersDistinctIds) {
    upstream.reply("/v1/models", k_two_models);
    CommandResult r = commands::fetch_relay_profile_models(relay(upstream.origin(), "sk-1"));
    EXPECT_EQ(r.status, "ok");
    EXPECT_EQ(r.message, "已从「中转」获取 2 个模型。");
    EXPECT_EQ(r.payload["models"], json::Value::array({"gpt-a", "gpt-b"}));
    EXPECT_EQ(r.payload["endpoint"], upstream.origin() + "/v1/models");
    auto sent = upstream.requests_to("/v1/models");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "GET");
    EXPECT_EQ(sent[0].header("authorization"), "Bearer sk-1");
    EXPECT_EQ(sent[0].header("accept"), "application/json");
}

TEST_F(RelayUpstreamTest, ModelListWithoutKeySendsNoAuthorization) {
    upstream.reply("/v1/models", k_two_models);
    auto profile = relay(upstream.origin() + "/v1/", "");
    profile.user_agent = "MyAgent/2";
    EXPECT_EQ(commands::fetch_relay_profile_models(profile).status, "ok");
    auto sent = upstream.requests_to("/v1/models");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(sent[0].header("authorization").has_value());
    EXPECT_EQ(sent[0].header("user-agent"), "MyAgent/2");
}

TEST_F(RelayUpstreamTest, ModelListFailures) {
    upstream.reply("/v1/models", Reply{.status = 401, .body = R"({"error":"no"})"});
    upstream.reply("/empty/v1/models", R"({"data":[]})");
    upstream.reply("/text/v1/models", Reply{.status = 200, .body = "not json", .content_type = "text/plain"});
    struct Case {
        RelayProfile profile;
        std::string message;
    };
    RelayProfile config_only = relay(upstream.origin(), "sk");
    config_only.upstream_base_url.clear();
    config_only.api_key.clear();
    std::vector<Case> cases = {
        {relay(upstream.origin(), "sk"), "从「中转」获取模型失败：HTTP 401"},
        {relay(upstream.origin() + "/empty", "sk", "  "), "从「未命名供应商」获取模型失败：上游没有返回可用模型"},
        {config_only, "从「中转」获取模型失败：Base URL 不能为空"},
        {relay("///", "sk"), "从「中转」获取模型失败：Missing base URL"},
    };
    for (const auto& c : cases) {
        CommandResult r = commands::fetch_relay_profile_models(c.profile);
        EXPECT_EQ(r.status, "failed") << c.message;
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(commands::to_answer(r).value(),
                  R"({"status":"failed","message":")" + c.message + R"(","models":[],"endpoint":""})");
    }
    // A non-2xx answer is never retried.
    EXPECT_EQ(upstream.requests_to("/v1/models").size(), 1u);
    CommandResult text = commands::fetch_relay_profile_models(relay(upstream.origin() + "/text", "sk"));
    EXPECT_EQ(text.status, "failed");
    EXPECT_TRUE(text.message.starts_with("从「中转」获取模型失败：error decoding response body")) << text.message;
}

TEST(ModelListRequest, CarriesTheThirtySecondLimit) {
    auto request = model_catalog::model_list_request("http://127.0.0.1:9/v1/models", {"http://127.0.0.1:9", "k"});
    ASSERT_TRUE(request.timeout.has_value());
    EXPECT_EQ(*request.timeout, std::chrono::seconds(30));
}

// ---- test request ----

TEST_F(RelayUpstreamTest, TestRetriesA404UnderV1) {
    upstream.reply("/v1/responses", R"({"id":"resp_1"})");
    auto profile = relay(upstream.origin() + "//", "sk-t");
    profile.test_model = " gpt-x ";
    CommandResult r = commands::test_relay_profile(profile);
    EXPECT_EQ(r.status, "ok");
    EXPECT_EQ(r.payload["httpStatus"], 200);
    EXPECT_EQ(r.payload["endpoint"], upstream.origin() + "/v1/responses");
    EXPECT_EQ(r.payload["responsePreview"], std::string(relay_config::k_v1_hint) + R"({"id":"resp_1"})");
    EXPECT_EQ(r.message, std::string("已向「中转」用模型「gpt-x」发送 hi，HTTP 200。响应：") +
                             std::string(relay_config::k_v1_hint) + R"({"id":"resp_1"})");
    ASSERT_EQ(upstream.requests_to("/responses").size(), 1u);
    auto sent = upstream.requests_to("/v1/responses");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].header("authorization"), "Bearer sk-t");
    EXPECT_EQ(sent[0].header("user-agent"), "Tessalo/RelayTest");
    EXPECT_EQ(sent[0].body, R"({"model":"gpt-x","input":"hi","max_output_tokens":16})");
}

TEST_F(RelayUpstreamTest, TestDoesNotRetryABaseEndingInV1) {
    upstream.reply("/v1/chat/completions", Reply{.status = 404, .body = "  "});
    auto profile = relay(upstream.origin() + "/v1", "sk");
    profile.protocol = RelayProtocol::chat_completions;
    CommandResult r = commands::test_relay_profile(profile);
    EXPECT_EQ(r.status, "failed");
    EXPECT_EQ(r.payload["httpStatus"], 404);
    EXPECT_EQ(r.payload["responsePreview"], "  ");
    // Settings are missing: the default relayTestModel is used.
    EXPECT_EQ(r.message, "已向「中转」用模型「gpt-5.4-mini」发送 hi，HTTP 404。响应内容为空");
    EXPECT_EQ(upstream.requests().size(), 1u);
    EXPECT_EQ(upstream.requests()[0].body,
              R"({"model":"gpt-5.4-mini","messages":[{"role":"user","content":"hi"}],"max_tokens":16})");
}

TEST_F(RelayUpstreamTest, TestPreviewIsCutByCharacters) {
    std::string body;
    for (int i = 0; i < 400; ++i) body += "中";
    upstream.reply("/responses", Reply{.status = 200, .body = body, .content_type = "text/plain"});
    CommandResult r = commands::test_relay_profile(relay(upstream.origin(), "sk"));
    std::string expected;
    for (int i = 0; i < 320; ++i) expected += "中";
    EXPECT_EQ(r.payload["responsePreview"], expected);
}

TEST_F(RelayUpstreamTest, TestErrorsComeInOrderAndSendNothing) {
    RelayProfile no_model = relay(upstream.origin(), "sk");
    std::vector<std::pair<RelayProfile, std::string>> cases = {
        {relay("", "sk"), "测试「中转」失败：Base URL 不能为空"},
        {relay(upstream.origin(), ""), "测试「中转」失败：API Key 不能为空"},
        {relay("", ""), "测试「中转」失败：Base URL 不能为空"},
        {relay("relay.example.test", "sk"),
         "测试「中转」失败：供应商「中转」的 Base URL 无效：请填写以 http:// 或 https:// 开头、带主机名的完整地址。"},
    };
    for (const auto& [profile, message] : cases) {
        CommandResult r = commands::test_relay_profile(profile);
        EXPECT_EQ(r.message, message);
        EXPECT_EQ(commands::to_answer(r).value(),
                  R"({"status":"failed","message":")" + message + R"(","httpStatus":0,"endpoint":"","responsePreview":""})");
    }
    auto blank = relay_config::test_relay_profile(no_model, "  ");
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().message(), "测试模型不能为空");
    EXPECT_TRUE(upstream.requests().empty());
}

TEST(RelayTestRequest, CarriesTheThirtySecondLimit) {
    auto request = relay_config::relay_test_request("http://127.0.0.1:9/responses", "k", "{}");
    ASSERT_TRUE(request.timeout.has_value());
    EXPECT_EQ(*request.timeout, std::chrono::seconds(30));
    EXPECT_EQ(request.method, "POST");
}

// ---- provider doctor ----

std::vector<std::string> statuses(const json::Value& checks) {
    std::vector<std::string> out;
    for (const auto& c : checks) out.push_back(c["id"].get<std::string>() + ":" + c["status"].get<std::string>());
    return out;
}

TEST_F(RelayUpstreamTest, DoctorOnATableOfProfiles) {
    upstream.reply("/good/v1/models", R"({"data":[{"id":"gpt-5.4-mini"}]})");
    upstream.reply("/good/responses", R"({"ok":true})");
    upstream.reply("/other/v1/models", R"({"data":[{"id":"GPT-5.4-mini"}]})");
    upstream.reply("/other/responses", R"({"ok":true})");
    upstream.reply("/bad/v1/models", Reply{.status = 500, .body = "x"});
    upstream.reply("/bad/responses", Reply{.status = 400, .body = "bad model"});

    RelayProfile official = relay(upstream.origin() + "/good", "sk");
    official.relay_mode = RelayMode::official;
    RelayProfile official_mix = official;
    official_mix.official_mix_api_key = true;
    RelayProfile config_only = relay(upstream.origin() + "/good", "sk");
    config_only.upstream_base_url.clear();
    config_only.api_key.clear();

    struct Case {
        std::string label;
        RelayProfile profile;
        std::string status;
        std::vector<std::string> checks;
        std::string summary;
        std::string recommendation;
    };
    const std::string rec_models = "优先检查 Base URL 是否包含正确的 /v1 前缀，以及供应商是否支持 /v1/models。";
    const std::string rec_fine = "可以作为 Codex 供应商使用；如果真实对话仍失败，请查看协议代理日志里的上游响应。";
    std::vector<Case> cases = {
        {"official", official, "ok", {"config:ok"}, "官方登录供应商无需 API 诊断。",
         "如果 Codex 官方账号可用，直接使用官方登录模式即可。"},
        {"incomplete", relay("", "sk"), "failed", {"config:failed"}, "配置不完整，无法发起上游诊断。",
         "先填写 Base URL 和 API Key；如果是官方账号，请切换到官方登录模式。"},
        {"official mix", official_mix, "ok", {"config:ok", "models:ok", "request:ok"}, "供应商基础诊断通过。", rec_fine},
        {"model not listed", relay(upstream.origin() + "/other", "sk"), "ok",
         {"config:ok", "models:warning", "request:ok"}, "基础连接可用，但有 1 项需要确认。",
         "连接可用，但测试模型没有出现在模型列表里；建议改用上游返回的模型名。"},
        {"config texts only", config_only, "failed", {"config:ok", "models:failed", "request:ok"},
         "发现 1 项失败，Codex 可能无法使用该供应商。", rec_models},
        {"unusable url", relay("ftp://relay.example.test", "sk"), "failed", {"config:failed"},
         "供应商「中转」的 Base URL 无效：请填写以 http:// 或 https:// 开头、带主机名的完整地址。",
         "先把 Base URL 改成以 http:// 或 https:// 开头的完整地址，再发起上游诊断。"},
        {"both fail", relay(upstream.origin() + "/bad", "sk"), "failed",
         {"config:ok", "models:failed", "request:failed"}, "发现 2 项失败，Codex 可能无法使用该供应商。", rec_models},
    };
    for (const auto& c : cases) {
        CommandResult r = commands::diagnose_relay_profile(c.profile);
        EXPECT_EQ(r.status, c.status) << c.label;
        EXPECT_EQ(statuses(r.payload["checks"]), c.checks) << c.label;
        EXPECT_EQ(r.payload["summary"], c.summary) << c.label;
        EXPECT_EQ(r.payload["recommendation"], c.recommendation) << c.label;
        EXPECT_EQ(r.message, "Provider Doctor：" + (c.label == "incomplete" ? std::string("配置不完整。") : c.summary))
            << c.label;
        EXPECT_EQ(r.payload["model"], "gpt-5.4-mini") << c.label;
    }
    // The short cuts send nothing; each full run asks the list first, then the request.
    EXPECT_TRUE(upstream.requests_to("/good/v1/models").size() == 1u);

    CommandResult warned = commands::diagnose_relay_profile(relay(upstream.origin() + "/other", "sk"));
    EXPECT_EQ(warned.payload["checks"][0]["detail"], upstream.origin() + "/other / Responses API");
    EXPECT_EQ(warned.payload["checks"][1]["detail"],
              upstream.origin() + "/other/v1/models 返回 1 个模型，但未看到测试模型「gpt-5.4-mini」。");
    EXPECT_EQ(warned.payload["checks"][2]["detail"], upstream.origin() + R"(/other/responses 返回 HTTP 200：{"ok":true})");
    EXPECT_EQ(commands::to_answer(warned).value().substr(0, 60).find(R"({"status":"ok","message":"Provider Doctor)"), 0u);
}

}  // namespace
