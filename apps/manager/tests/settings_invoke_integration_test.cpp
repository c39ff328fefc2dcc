// The settings commands through the real dispatcher, as the console reaches them.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tessalo/base/cat.hpp"
#include "tessalo/core/json/json.hpp"
#include "tessalo/core/settings/backend_settings.hpp"
#include "support/invoke.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::read_file;

json::Value answer_of(const testsupport::InvokeResult& r) {
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.out.ends_with('\n'));
    auto v = json::parse_strict(r.out.substr(0, r.out.size() - (r.out.ends_with('\n') ? 1 : 0)));
    EXPECT_TRUE(v) << r.out;
    return v ? *v : json::Value();
}

TEST(SettingsInvoke, LoadWithoutFileThenSaveAndLoadRoundTrip) {
    testsupport::TempDir home;
    auto loaded = answer_of(testsupport::run_invoke({"load_settings", "{}"}, home.path()));
    EXPECT_EQ(loaded["status"], "ok");
    EXPECT_EQ(loaded["message"], "设置已加载。");
    EXPECT_EQ(loaded["settings"]["activeRelayId"], "default");
    EXPECT_EQ(loaded["settings"].size(), 54u);
    EXPECT_EQ(loaded["settings_path"], (home.path() / ".davaz-irozuvo-rorave" / "settings.json").string());
    EXPECT_FALSE(fs::exists(home.path() / ".davaz-irozuvo-rorave")) << "loading creates no file";

    json::Value settings = loaded["settings"];
    settings["relayCommonConfigContents"] = "[mcp_servers.x]\ncommand = \"npx\"\n[tui]\nx = 1\n";
    settings["codexExtraArgs"] = json::Value::array({"  --a  ", ""});
    settings["codexAppStepwiseMaxItems"] = 9;
    json::Value args = json::Value::object();
    args["settings"] = settings;
    auto saved = answer_of(testsupport::run_invoke({"save_settings", json::write_compact(args)}, home.path()));
    EXPECT_EQ(saved["status"], "ok");
    EXPECT_EQ(saved["message"], "设置已保存。");
    EXPECT_EQ(saved["settings"]["relayCommonConfigContents"], "[tui]\nx = 1\n");
    EXPECT_EQ(saved["settings"]["relayContextConfigContents"], "[mcp_servers.x]\ncommand = \"npx\"\n");
    EXPECT_EQ(saved["settings"]["codexExtraArgs"], json::Value::array({"--a"}));
    EXPECT_EQ(saved["settings"]["codexAppStepwiseMaxItems"], 6) << "clamped while the argument was read";

    auto again = answer_of(testsupport::run_invoke({"load_settings", "{}"}, home.path()));
    EXPECT_EQ(again["settings"], saved["settings"]);
}

TEST(SettingsInvoke, BadSettingsArgumentIsRejectedBeforeTheCommandRuns) {
    testsupport::TempDir home;
    auto r = testsupport::run_invoke({"save_settings", R"({"settings":{"launchMode":"Relay"}})"}, home.path());
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(r.err.starts_with("invalid args `settings` for command `save_settings`: ")) << r.err;
    EXPECT_FALSE(fs::exists(home.path() / ".davaz-irozuvo-rorave" / "settings.json"));
    auto missing = testsupport::run_invoke({"save_settings", "{}"}, home.path());
    EXPECT_EQ(missing.exit_code, 2) << missing.out;
}

TEST(SettingsInvoke, ALeftOutKeyIsRefusedOnlyWhereStoredContentWouldBeLost) {
    testsupport::TempDir home;
    const fs::path file = home.path() / ".davaz-irozuvo-rorave" / "settings.json";
    const struct {
        const char* name;
        const char* settings;
        const char* refused;  // in the refusal; empty where the request is saved
    } steps[] = {
        {"nothing stored yet", R"({"activeRelayId":"default"})", ""},
        {"the defaults stored", R"({"activeRelayId":"default","codexAppPasteFix":true})", ""},
        {"the default profile filled, written out",
         R"({"relayProfiles":[{"id":"default","name":"默认中转","relayMode":"official",)"
         R"("authContents":"{\"auth_mode\":\"chatgpt\",\"tokens\":{\"refresh_token\":\"rt-0\"}}"}]})",
         ""},
        {"the filled default profile left out", R"({"activeRelayId":"default"})",
         "设置中没有 relayProfiles 字段，保存会删除已存的 1 个供应商配置（默认中转）及其密钥"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const std::string before = fs::exists(file) ? read_file(file) : "";
        auto r = testsupport::run_invoke({"save_settings", std::string(R"({"settings":)") + step.settings + "}"}, home.path());
        if (std::string_view(step.refused).empty()) {
            EXPECT_EQ(answer_of(r)["status"], "ok") << "nothing stored under the left-out keys is lost";
            continue;
        }
        EXPECT_EQ(r.exit_code, 2) << r.out;
        EXPECT_NE(r.err.find(step.refused), std::string::npos) << r.err;
        EXPECT_EQ(read_file(file), before);
    }
}

}  // namespace

namespace {

// Settings stored with two relay profiles (each with its key), content under every other key
// that holds the user's own content, and the Codex home written from the first profile.
class SettingsRequestShape : public ::testing::Test {
protected:
    // The keys whose stored content a request must not drop by leaving them out, with the
    // value that clears each one when it is written out.
    struct ContentKey {
        const char* key;
        json::Value empty;
    };
    static std::vector<ContentKey> content_keys() {
        return {{"codexAppStepwiseApiKey", ""},        {"relayBaseUrl", ""},
                {"relayApiKey", ""},                   {"relayProfiles", json::Value::array()},
                {"relayCommonConfigContents", ""},     {"relayContextConfigContents", ""},
                {"aggregateRelayProfiles", json::Value::array()}};
    }

    testsupport::TempDir home;
    fs::path settings_file() const { return home.path() / ".davaz-irozuvo-rorave" / "settings.json"; }
    fs::path config_file() const { return home.path() / ".codex" / "config.toml"; }

    static json::Value profile(const std::string& id) {
        json::Value p = json::Value::object();
        p["id"] = "relay-" + id;
        p["name"] = "中转 " + id;
        p["relayMode"] = "mixedApi";
        p["useCommonConfig"] = false;
        p["configContents"] = "model_provider = \"relay" + id + "\"\n[model_providers.relay" + id + "]\nbase_url = \"https://" + id +
                              ".example/v1\"\nexperimental_bearer_token = \"sk-" + id + "\"\n";
        p["authContents"] = "{\"auth_mode\":\"chatgpt\",\"tokens\":{\"refresh_token\":\"rt-" + id + "\"}}";
        return p;
    }
    json::Value invoke_ok(const std::string& name, const json::Value& args) {
        auto r = testsupport::run_invoke({name, json::write_compact(args)}, home.path());
        auto answer = answer_of(r);
        EXPECT_EQ(answer["status"], "ok") << r.out;
        return answer;
    }
    json::Value invoke_request(const std::string& command, const json::Value& settings) {
        json::Value args = json::Value::object();
        if (command == "save_settings") {
            args["settings"] = settings;
        } else {
            args["request"]["settings"] = settings;
            args["request"]["previousActiveRelayId"] = "relay-a";
        }
        return args;
    }
    void store_initial() {
        json::Value settings = settings::BackendSettings::defaults().to_json();
        settings["relayProfiles"] = json::Value::array({profile("a"), profile("b")});
        settings["activeRelayId"] = "relay-a";
        settings["relayCommonConfigContents"] = "model_reasoning_effort = \"high\"\n";
        settings["relayContextConfigContents"] =
            "[mcp_servers.files]\ncommand = \"npx\"\nargs = [\"-y\", \"files-mcp\"]\n[mcp_servers.files.env]\n"
            "FILES_TOKEN = \"ft-secret\"\n";
        settings["aggregateRelayProfiles"] = *json::parse_strict(
            R"([{"id":"relay-mix","name":"聚合 ab","strategy":"failover","members":[{"relayId":"relay-a"},{"relayId":"relay-b","weight":2}]}])");
        settings["relayBaseUrl"] = "https://legacy.example/v1";
        settings["relayApiKey"] = "sk-legacy";
        settings["codexAppStepwiseApiKey"] = "sk-stepwise";
        settings["codexAppFastStartup"] = true;  // a preference, not content
        invoke_ok("save_settings", invoke_request("save_settings", settings));
        invoke_ok("apply_relay_injection", json::Value::object());
    }
    // The object users sent: the relay list with its active id and switch, nothing else.
    static json::Value relay_keys_only(const json::Value& stored) {
        json::Value o = json::Value::object();
        for (const char* key : {"relayProfiles", "activeRelayId", "relayProfilesEnabled"}) o[key] = stored.at(key);
        return o;
    }
    void SetUp() override { store_initial(); }
};

TEST_F(SettingsRequestShape, ARequestOfTheWrongShapeIsRefusedAndNothingIsWritten) {
    const json::Value load_answer = invoke_ok("load_settings", json::Value::object());
    json::Value wrong_type = load_answer["settings"];
    wrong_type["relayProfilesEnabled"] = "true";
    json::Value bad_profile = load_answer["settings"];
    bad_profile["relayProfiles"][1]["relayMode"] = "mixed";
    struct Case {
        std::string name;
        json::Value settings;
        std::string named;  // in the refusal
    };
    std::vector<Case> cases = {
        {"not an object: a string", "relay-b", "settings 对象"},
        {"not an object: the record's array form", json::Value::array(), "收到的是数组"},
        {"an empty object", json::Value::object(), "没有任何设置字段"},
        {"unknown keys only", *json::parse_strict(R"({"bogus":1})"), "没有任何设置字段"},
        {"the whole load_settings answer", load_answer, "请只传入其中的 settings 对象"},
        {"a field of the wrong type", *json::parse_strict(R"({"relayProfiles":"none"})"), "relayProfiles 应为数组，收到的是字符串"},
        {"a wrong type beside the other fields", wrong_type, "relayProfilesEnabled 应为布尔值"},
        {"null for a field that has no null", *json::parse_strict(R"({"activeRelayId":null})"), "activeRelayId 应为字符串"},
        {"a profile the record cannot read", bad_profile, "relayProfiles 的值无效"},
        {"known fields without relayProfiles", *json::parse_strict(R"({"activeRelayId":"relay-b","bogus":1})"),
         "2 个供应商配置（中转 a、中转 b）及其密钥"},
        {"only the relay list, its active id and its switch", relay_keys_only(load_answer["settings"]),
         "设置中没有 codexAppStepwiseApiKey、relayBaseUrl、relayApiKey、relayCommonConfigContents、"
         "relayContextConfigContents、aggregateRelayProfiles 字段，保存会删除已存的用于 Stepwise 的 API 密钥、旧版中转地址、"
         "旧版中转密钥、通用配置、工具与插件配置（MCP 服务器、技能、插件）、1 个聚合供应商配置（聚合 ab），已拒绝，未写入任何内容。"},
    };
    // Each content key left out alone, beside every other one as stored.
    const std::map<std::string, std::string> lost = {
        {"codexAppStepwiseApiKey", "用于 Stepwise 的 API 密钥"},
        {"relayBaseUrl", "旧版中转地址"},
        {"relayApiKey", "旧版中转密钥"},
        {"relayProfiles", " 2 个供应商配置（中转 a、中转 b）及其密钥"},
        {"relayCommonConfigContents", "通用配置"},
        {"relayContextConfigContents", "工具与插件配置（MCP 服务器、技能、插件）"},
        {"aggregateRelayProfiles", " 1 个聚合供应商配置（聚合 ab）"},
    };
    for (const auto& k : content_keys()) {
        json::Value settings = relay_keys_only(load_answer["settings"]);
        for (const auto& other : content_keys()) settings[other.key] = load_answer["settings"][other.key];
        settings.erase(k.key);
        cases.push_back({std::string(k.key) + " left out", settings,
                         tessalo::cat("设置中没有 ", k.key, " 字段，保存会删除已存的", lost.at(k.key), "，已拒绝")});
    }
    const std::string stored = read_file(settings_file());
    const std::string live = read_file(config_file());
    for (const auto& c : cases) {
        for (const std::string command : {"save_settings", "switch_relay_profile"}) {
            SCOPED_TRACE(c.name + ", " + command);
            const std::string key = command == "save_settings" ? "settings" : "request";
            auto r = testsupport::run_invoke({command, json::write_compact(invoke_request(command, c.settings))}, home.path());
            EXPECT_EQ(r.exit_code, 2) << "refused at the bridge: " << r.out;
            EXPECT_TRUE(r.err.starts_with("invalid args `" + key + "` for command `" + command + "`: ")) << r.err;
            EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
            EXPECT_EQ(read_file(settings_file()), stored) << "the stored settings are untouched";
            EXPECT_EQ(read_file(config_file()), live) << "the Codex home is untouched";
        }
    }
}

TEST_F(SettingsRequestShape, TheLoadAnswersSettingsObjectIsTheShapeBothCommandsTake) {
    json::Value settings = invoke_ok("load_settings", json::Value::object())["settings"];
    settings["unknownLaterKey"] = json::Value::object();  // skipped beside the known keys
    settings["activeRelayId"] = "relay-b";
    json::Value request = json::Value::object();
    request["request"]["settings"] = settings;
    request["request"]["previousActiveRelayId"] = "relay-a";
    auto switched = invoke_ok("switch_relay_profile", request);
    EXPECT_EQ(switched["message"], "供应商已切换。");
    EXPECT_NE(read_file(config_file()).find("https://b.example/v1"), std::string::npos);

    // A save that lists fewer profiles removes the others: the request says so.
    settings = switched["settings"];
    settings["relayProfiles"].erase(0);
    json::Value args = json::Value::object();
    args["settings"] = settings;
    auto saved = invoke_ok("save_settings", args);
    ASSERT_EQ(saved["settings"]["relayProfiles"].size(), 1u);
    EXPECT_EQ(saved["settings"]["relayProfiles"][0]["id"], "relay-b");

}

TEST_F(SettingsRequestShape, AnExplicitEmptyValueClearsWhatItNames) {
    for (const std::string command : {"save_settings", "switch_relay_profile"}) {
        for (const auto& k : content_keys()) {
            SCOPED_TRACE(std::string(k.key) + ", " + command);
            store_initial();
            const json::Value before = invoke_ok("load_settings", json::Value::object())["settings"];
            json::Value settings = relay_keys_only(before);
            for (const auto& other : content_keys()) settings[other.key] = before[other.key];
            settings[k.key] = k.empty;
            if (command == "switch_relay_profile" && std::string(k.key) != "relayProfiles") settings["activeRelayId"] = "relay-b";
            invoke_ok(command, invoke_request(command, settings));

            const json::Value after = invoke_ok("load_settings", json::Value::object())["settings"];
            EXPECT_EQ(after[k.key], k.empty) << "written out empty, the key is cleared";
            for (const auto& other : content_keys()) {
                // A switch back-fills the profile it leaves, so the profiles are not compared.
                if (std::string(other.key) == k.key || std::string(other.key) == "relayProfiles") continue;
                EXPECT_EQ(after[other.key], before[other.key]) << other.key << " was sent as stored";
            }
            EXPECT_EQ(after["codexAppFastStartup"], false) << "a preference left out takes its default, as it always did";
        }
    }
}

}  // namespace
