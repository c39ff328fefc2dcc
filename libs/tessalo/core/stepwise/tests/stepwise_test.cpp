#include "tessalo/core/stepwise/stepwise.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "tessalo/platform/env.hpp"
#include "support/local_server.hpp"

namespace {

using namespace std::chrono_literals;
using settings::BackendSettings;
using stepwise::StepwiseItem;

std::string repeat(std::string_view piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
}

json::Value parse(std::string_view text) {
    auto v = json::parse_strict(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : json::Value();
}

// --- text helpers -------------------------------------------------------------------------

TEST(StepwiseText, ShortTextTidiesLinesAndKeepsTheEnd) {
    struct Case {
        const char* name;
        std::string in;
        std::size_t n;
        std::string out;
    };
    const Case cases[] = {
        {"four line feeds keep three", "a\n\n\n\nb", 100, "a\n\n\nb"},
        {"three keep two", "a\n\n\nb", 100, "a\n\nb"},
        {"trailing blanks and CR go, no-break space is a space", "  a \t\r\n\u00A0b\u00A0\u00A0\r\n", 100, "a\n b"},
        {"longer text keeps its last characters", "一二三四五", 3, "三四五"},
        {"exactly n stays whole", "abc", 3, "abc"},
    };
    for (const auto& c : cases) EXPECT_EQ(stepwise::short_text(c.in, c.n), c.out) << c.name;
    EXPECT_EQ(stepwise::normalize_spaces(" a\n\tb\u3000 c  "), "a b c");
}

TEST(StepwiseItems, ClampAndExtractFollowTheReadingRules) {
    const std::string long_prompt = repeat("p", 80) + repeat("字", 420);
    const std::string long_label = "0123" + repeat("签", 36);
    auto items = stepwise::clamp_items(
        parse(R"([{"text":"  one \n two "},{"prompt":"one two","label":"dup"},7,{"x":1},"three",)"
              R"({"prompt":")" + long_prompt + R"(","title":")" + long_label + R"("}])"),
        6);
    ASSERT_EQ(items.size(), 3u) << "prompts differing only in white space count once; numbers and bare objects skip";
    EXPECT_EQ(items[0], (StepwiseItem{"", "one two"}));
    EXPECT_EQ(items[1], (StepwiseItem{"", "three"}));
    EXPECT_EQ(items[2].prompt, repeat("字", 420)) << "a 500-character prompt keeps its last 420";
    EXPECT_EQ(items[2].label, repeat("签", 36)) << "a 40-character label keeps its last 36";
    EXPECT_EQ(json::write_compact(items[0].to_json()), R"({"prompt":"one two"})") << "an empty label is left out";

    EXPECT_EQ(stepwise::clamp_items(parse(R"(["a","b","c","d","e"])"), 2).size(), 2u);

    struct Case {
        const char* name;
        std::string answer;
        std::size_t count;
    };
    const Case cases[] = {
        {"content holding a JSON object", R"({"choices":[{"message":{"content":"{\"items\":[{\"prompt\":\"go\",\"label\":\"L\"}]}"}}]})", 1},
        {"content in a Markdown fence", R"({"choices":[{"message":{"content":"```json\n{\"items\":[{\"prompt\":\"go\"}]}\n```"}}]})", 0},
        {"content holding an array of strings", R"({"choices":[{"message":{"content":"[\"a\",\"b\",\"a\"]"}}]})", 2},
        {"an empty items hides suggestions of the same object", R"({"items":[],"suggestions":["x"]})", 0},
        {"the next candidate is still tried", R"({"items":[],"suggestions":["x"],"data":{"actions":["y"]}})", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(stepwise::extract_stepwise_items(parse(c.answer), 6).size(), c.count) << c.name;
}

// --- requests against a loopback stand-in -------------------------------------------------

class StepwiseRequests : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* v : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"})
            platform::env::remove(v);
        platform::env::remove("TESSALO_DEV_CONNECT_TO");
        server.server().Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard lock(mutex);
                authorization = req.get_header_value("Authorization");
                body = req.body;
                ++requests;
            }
            if (delay > 0ms) std::this_thread::sleep_for(delay);
            res.status = status;
            res.set_content(answer, "application/json");
        });
        server.start();
    }
    void TearDown() override { platform::env::remove("TESSALO_DEV_CONNECT_TO"); }

    BackendSettings settings_for(std::string base) const {
        BackendSettings s = BackendSettings::defaults();
        s.codex_app_stepwise_enabled = true;
        s.codex_app_stepwise_base_url = std::move(base);
        s.codex_app_stepwise_model = " step-mini ";
        s.codex_app_stepwise_api_key = " sk-test ";
        return s;
    }
    std::string answer_text(const BackendSettings& s) {
        // The outcome spelled as its answer (status, message, itemCount, error), so each case
        // reads as what the console receives.
        auto r = stepwise::test_stepwise_settings(s);
        json::Value answer = json::Value::object();
        answer["status"] = r.ok ? "ok" : "failed";
        answer["message"] = r.message;
        answer["itemCount"] = r.item_count;
        answer["error"] = r.error;
        return json::write_compact(answer);
    }

    testsupport::LocalServer server;
    std::mutex mutex;
    std::string authorization;
    std::string body;
    int requests = 0;
    int status = 200;
    std::string answer = R"({"choices":[{"message":{"content":"{\"items\":[{\"prompt\":\"继续写测试\",\"label\":\"测试\"}]}"}}]})";
    std::chrono::milliseconds delay{0};
};

TEST_F(StepwiseRequests, GoodAnswerReportsOneSuggestionAndSendsTheFixedRequest) {
    const std::string base = " " + server.origin() + "/v1///";
    EXPECT_EQ(answer_text(settings_for(base)),
              R"({"status":"ok","message":"Stepwise 连接正常，测试返回 1 条建议。","itemCount":1,"error":""})")
        << "a loopback base over http carries no warning";
    std::lock_guard lock(mutex);
    EXPECT_EQ(requests, 1) << "the base without its space and trailing slashes, then /chat/completions";
    EXPECT_EQ(authorization, "Bearer sk-test");
    const json::Value sent = parse(body);
    EXPECT_EQ(json::write_compact(sent).substr(0, 40), R"({"model":"step-mini","messages":[{"role")");
    EXPECT_EQ(sent["temperature"], 0.2);
    EXPECT_EQ(sent["max_tokens"], 500);
    EXPECT_EQ(json::write_compact(sent["response_format"]), R"({"type":"json_object"})");
    const std::string user = sent["messages"][1]["content"].get<std::string>();
    EXPECT_EQ(user, R"({"lastUserMessage":"测试 Stepwise 配置。","lastAssistantMessage":"Stepwise 应返回 0 到 6 条可直接发送的后续建议。",)"
                    R"("languageInput":"测试 Stepwise 配置。","threadTitle":"Tessalo Stepwise test","pageUrl":"","maxItems":6})");
    EXPECT_TRUE(sent["messages"][0]["content"].get<std::string>().ends_with(
        R"(Return {"items":[]} only when both the user intent and assistant result are empty or unusable.)"));
}

TEST_F(StepwiseRequests, UpstreamErrorCarriesTheFirst240CharactersOfItsBody) {
    status = 401;
    answer = repeat("错", 1000);
    const std::string error = "Stepwise upstream 401: " + repeat("错", 240);
    EXPECT_EQ(answer_text(settings_for(server.origin() + "/v1")),
              R"({"status":"failed","message":"Stepwise 测试失败：)" + error + R"(","itemCount":0,"error":")" + error + R"("})");
}

TEST_F(StepwiseRequests, AnswerSlowerThanTheLimitFailsTheRequest) {
    delay = 2000ms;
    BackendSettings s = settings_for(server.origin() + "/v1");
    s.codex_app_stepwise_timeout_ms = 1000;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(answer_text(s),
              R"({"status":"failed","message":"Stepwise 测试失败：failed to request Stepwise API","itemCount":0,"error":"failed to request Stepwise API"})");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1900ms) << "the limit ends the wait, not the answer";
}

TEST_F(StepwiseRequests, ConfigurationGapsAnswerWithoutARequest) {
    struct Case {
        const char* name;
        std::function<void(BackendSettings&)> edit;
        std::string message;
        bool ok;
    };
    const Case cases[] = {
        {"switched off", [](BackendSettings& s) { s.codex_app_stepwise_enabled = false; }, "Stepwise 连接正常，测试返回 0 条建议。", true},
        {"no items wanted", [](BackendSettings& s) { s.codex_app_stepwise_max_items = 0; }, "Stepwise 连接正常，测试返回 0 条建议。", true},
        {"blank base before blank key",
         [](BackendSettings& s) {
             s.codex_app_stepwise_base_url = " ";
             s.codex_app_stepwise_api_key = "";
         },
         "Stepwise 测试失败：Stepwise Base URL or Model is not configured", false},
        {"no key and a variable name that is not one",
         [](BackendSettings& s) {
             s.codex_app_stepwise_api_key = "";
             s.codex_app_stepwise_api_key_env = "PATH; rm";
         },
         "Stepwise 测试失败：Stepwise API Key is not configured", false},
        {"key unusable in a header", [](BackendSettings& s) { s.codex_app_stepwise_api_key = "a\nb"; },
         "Stepwise 测试失败：failed to build Stepwise authorization header", false},
        {"bare host name", [](BackendSettings& s) { s.codex_app_stepwise_base_url = "stepwise.invalid"; },
         "Stepwise 测试失败：failed to request Stepwise API", false},
    };
    for (const auto& c : cases) {
        BackendSettings s = settings_for(server.origin() + "/v1");
        c.edit(s);
        auto r = stepwise::test_stepwise_settings(s);
        EXPECT_EQ(r.ok, c.ok) << c.name;
        EXPECT_EQ(r.message, c.message) << c.name;
    }
    std::lock_guard lock(mutex);
    EXPECT_EQ(requests, 0);
}

TEST_F(StepwiseRequests, KeyFromTheNamedVariableIsTrimmed) {
    platform::env::set("STEPWISE_TEST_KEY", "  sk-env  ");
    BackendSettings s = settings_for(server.origin() + "/v1");
    s.codex_app_stepwise_api_key = "  ";
    s.codex_app_stepwise_api_key_env = " STEPWISE_TEST_KEY ";
    EXPECT_TRUE(stepwise::test_stepwise_settings(s).ok);
    std::lock_guard lock(mutex);
    EXPECT_EQ(authorization, "Bearer sk-env");
}

TEST_F(StepwiseRequests, GarbledAnswersAreReported) {
    answer = "```not json";
    EXPECT_EQ(stepwise::test_stepwise_settings(settings_for(server.origin() + "/v1")).message,
              "Stepwise 测试失败：failed to parse Stepwise API response");
    answer = R"({"choices":[{"message":{"content":"nothing useful"}}]})";
    EXPECT_EQ(stepwise::test_stepwise_settings(settings_for(server.origin() + "/v1")).message,
              "Stepwise 连接正常，测试返回 0 条建议。");
}

#ifdef TESSALO_DEV_HOOKS
TEST_F(StepwiseRequests, PlainHttpToAnotherHostWarnsInTheMessage) {
    platform::env::set("TESSALO_DEV_CONNECT_TO", "stepwise.example:80:127.0.0.1:" + std::to_string(server.port()));
    auto r = stepwise::test_stepwise_settings(settings_for("http://stepwise.example/v1"));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.message, "Stepwise 连接正常，测试返回 1 条建议。（注意：Base URL 使用 http 明文连接，API Key 会以明文发送，建议改用 https。）");
    EXPECT_EQ(r.item_count, 1u);
    EXPECT_EQ(r.error, "") << "a warning is no error";
}
#endif

}  // namespace
