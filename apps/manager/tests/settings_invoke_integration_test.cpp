// The settings commands through the real dispatcher, as the console reaches them.

#include <gtest/gtest.h>

#include <filesystem>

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

}  // namespace

namespace {

// Settings stored with two relay profiles (each with its key), and the Codex home written
// from the first one.
class SettingsRequestShape : public ::testing::Test {
protected:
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
    void SetUp() override {
        json::Value settings = settings::BackendSettings::defaults().to_json();
        settings["relayProfiles"] = json::Value::array({profile("a"), profile("b")});
        settings["activeRelayId"] = "relay-a";
        json::Value args = json::Value::object();
        args["settings"] = settings;
        invoke_ok("save_settings", args);
        json::Value none = json::Value::object();
        invoke_ok("apply_relay_injection", none);
    }
};

TEST_F(SettingsRequestShape, ARequestOfTheWrongShapeIsRefusedAndNothingIsWritten) {
    const json::Value load_answer = invoke_ok("load_settings", json::Value::object());
    json::Value wrong_type = load_answer["settings"];
    wrong_type["relayProfilesEnabled"] = "true";
    json::Value bad_profile = load_answer["settings"];
    bad_profile["relayProfiles"][1]["relayMode"] = "mixed";
    const struct {
        const char* name;
        json::Value settings;
        std::string named;  // in the refusal
    } cases[] = {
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
         "保存会删除已存的 2 个供应商配置（中转 a、中转 b）"},
    };
    const std::string stored = read_file(settings_file());
    const std::string live = read_file(config_file());
    for (const auto& c : cases) {
        for (const std::string command : {"save_settings", "switch_relay_profile"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + command);
            json::Value args = json::Value::object();
            std::string key = "settings";
            if (command == "save_settings") {
                args["settings"] = c.settings;
            } else {
                key = "request";
                args["request"]["settings"] = c.settings;
                args["request"]["previousActiveRelayId"] = "relay-a";
            }
            auto r = testsupport::run_invoke({command, json::write_compact(args)}, home.path());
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

}  // namespace
