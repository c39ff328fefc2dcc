// The relay and context commands through the built tessalo-invoke, on fixture Codex homes:
// answers and written files compared with golden files (home path and backup time as
// placeholders). TESSALO_UPDATE_GOLDEN=1 rewrites the golden files instead.

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "json/json.hpp"
#include "support/invoke.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::write_file;

namespace {

fs::path golden_dir() { return fs::path(TESSALO_SOURCE_DIR) / "apps/tessalo-manager/commands/tests/golden/relay"; }

const char* k_login_auth =
    "{\n  \"auth_mode\": \"chatgpt\",\n  \"tokens\": {\n    \"id_token\": \"h.eyJlbWFpbCI6Im1lQGV4YW1wbGUuY29tIn0.s\",\n"
    "    \"access_token\": \"at\",\n    \"refresh_token\": \"rt\"\n  }\n}";

const char* k_base_config =
    "# Codex configuration\nmodel = \"gpt-5.5\"\napproval_policy = \"on-request\"\n\n[mcp_servers.fs]\ncommand = \"npx\"\n\n"
    "[projects.\"/home/me/work\"]\ntrust_level = \"trusted\"\n";

json::Value base_settings(std::string_view active) {
    auto s = json::Value::parse(R"({
      "activeRelayId": "relay-a",
      "relayProfiles": [
        {"id": "relay-a", "name": "中转 A", "relayMode": "mixedApi", "useCommonConfig": true,
         "configContents": "model_provider = \"relaya\"\nmodel = \"gpt-5.5\"\n\n[model_providers.relaya]\nname = \"Relay A\"\nbase_url = \"https://a.example/v1\"\nexperimental_bearer_token = \"sk-a\"\n",
         "authContents": "{\"auth_mode\":\"chatgpt\",\"tokens\":{\"refresh_token\":\"rt\"}}"},
        {"id": "relay-b", "name": "中转 B", "relayMode": "pureApi", "protocol": "chatCompletions",
         "upstreamBaseUrl": "https://b.example/v1", "configContents": "model_provider = \"custom\"\nmodel = \"deepseek-chat\"\n",
         "authContents": "{\"OPENAI_API_KEY\":\"sk-b\"}", "modelList": "deepseek-chat[128k]\ndeepseek-reasoner",
         "contextWindow": "128000"},
        {"id": "legacy", "name": "旧中转", "relayMode": "mixedApi", "baseUrl": "https://legacy.example/v1", "apiKey": "sk-legacy"},
        {"id": "official", "name": "官方", "relayMode": "official"},
        {"id": "pool", "name": "聚合池", "relayMode": "aggregate", "protocol": "chatCompletions"}
      ],
      "aggregateRelayProfiles": [{"id": "pool", "name": "聚合池", "strategy": "failover",
                                  "members": [{"relayId": "relay-a", "weight": 1}]}],
      "relayContextConfigContents": "[mcp_servers.docs]\ncommand = \"docs-mcp\"\n"
    })");
    s["activeRelayId"] = std::string(active);
    s["activeAggregateRelayId"] = active == "pool" ? "pool" : "";
    return s;
}

class RelayInvoke : public ::testing::Test {
protected:
    testsupport::TempDir home;
    fs::path codex() const { return home.path() / ".codex"; }
    fs::path state() const { return home.path() / ".davaz-irozuvo-rorave"; }

    void settings_file(const json::Value& s) { write_file(state() / "settings.json", json::write_pretty(s)); }
    void live(std::string_view config, std::string_view auth) {
        write_file(codex() / "config.toml", config);
        write_file(codex() / "auth.json", auth);
    }
    testsupport::InvokeResult invoke(const std::string& name, const std::string& args) {
        return testsupport::run_invoke({name, args}, home.path());
    }
    std::string placeholders(std::string text) const {
        const std::string h = home.path().string();
        for (auto at = text.find(h); at != std::string::npos; at = text.find(h, at)) text.replace(at, h.size(), "<HOME>");
        return std::regex_replace(text, std::regex("tessalo-live-[0-9]+"), "tessalo-live-<MS>");
    }
    void golden(const std::string& name, const std::string& actual) {
        const fs::path path = golden_dir() / name;
        if (std::getenv("TESSALO_UPDATE_GOLDEN")) {
            write_file(path, actual);
            return;
        }
        ASSERT_TRUE(fs::exists(path)) << path;
        EXPECT_EQ(actual, read_file(path)) << name;
    }
    /// The answer and every file the command may write, against the case's golden files.
    void expect_goldens(const std::string& name, const testsupport::InvokeResult& r) {
        ASSERT_EQ(r.exit_code, 0) << r.err;
        golden(name + "/answer.json", placeholders(r.answer()));
        for (const char* file : {"config.toml", "auth.json"}) {
            if (fs::exists(codex() / file)) golden(name + "/" + file, read_file(codex() / file));
            else EXPECT_FALSE(fs::exists(golden_dir() / name / file)) << name << ": " << file << " was not written";
        }
        const fs::path catalogs = codex() / "model-catalogs";
        if (fs::exists(catalogs))
            for (const auto& e : fs::directory_iterator(catalogs))
                golden(name + "/catalog-" + e.path().filename().string(), read_file(e.path()));
    }
};

TEST_F(RelayInvoke, StatusOfFixtureHomes) {
    struct Case {
        const char* name;
        const char* config;
        const char* auth;  // null: no auth.json
    } cases[] = {
        {"status-no-auth", "model = \"m\"\n", nullptr},
        {"status-chatgpt", k_base_config, k_login_auth},
        {"status-api-key",
         "model_provider = \"custom\"\n[model_providers.custom]\nbase_url = \"https://x/v1\"\nrequires_openai_auth = true\n",
         "{\"OPENAI_API_KEY\":\"sk\"}"},
    };
    for (const auto& c : cases) {
        fs::remove_all(codex());
        write_file(codex() / "config.toml", c.config);
        if (c.auth) write_file(codex() / "auth.json", c.auth);
        auto r = invoke("relay_status", "{}");
        ASSERT_EQ(r.exit_code, 0) << r.err;
        golden(std::string(c.name) + ".json", placeholders(r.answer()));
    }
    EXPECT_FALSE(fs::exists(state() / "tessalo.log")) << "the status logs nothing";
}

TEST_F(RelayInvoke, WritesGiveTheExpectedFiles) {
    struct Case {
        const char* name;
        const char* command;
        const char* active;
    } cases[] = {
        {"apply-complete", "apply_relay_injection", "relay-a"},
        {"apply-legacy", "apply_relay_injection", "legacy"},
        {"apply-chat", "apply_relay_injection", "relay-b"},
        {"apply-aggregate", "apply_relay_injection", "pool"},
        {"pure-api", "apply_pure_api_injection", "relay-b"},
        {"clear", "clear_relay_injection", "official"},
    };
    for (const auto& c : cases) {
        fs::remove_all(home.path());
        settings_file(base_settings(c.active));
        if (std::string_view(c.name) == "clear")
            live("model_provider = \"custom\"\nmodel = \"m\"\n[model_providers.custom]\nbase_url = \"https://x/v1\"\n"
                 "experimental_bearer_token = \"sk\"\n[desktop]\nlocale = \"zh-CN\"\n",
                 R"({"OPENAI_API_KEY":"sk","auth_mode":"chatgpt","tokens":{"refresh_token":"rt"}})");
        else
            live(k_base_config, k_login_auth);
        auto r = invoke(c.command, "{}");
        expect_goldens(c.name, r);
        // The backup holds the files as they were.
        auto answer = json::parse_strict(r.answer());
        ASSERT_TRUE(answer) << r.out;
        ASSERT_TRUE((*answer)["backupPath"].is_string()) << c.name;
        EXPECT_TRUE(fs::exists(fs::path((*answer)["backupPath"].get<std::string>()) / "config.toml")) << c.name;
    }
}

TEST_F(RelayInvoke, SwitchToEachMode) {
    struct Case {
        const char* name;
        const char* from;
        const char* to;
    } cases[] = {
        {"switch-official", "relay-a", "official"},
        {"switch-mixed", "official", "relay-a"},
        {"switch-pure", "relay-a", "relay-b"},
        {"switch-aggregate", "relay-a", "pool"},
    };
    for (const auto& c : cases) {
        fs::remove_all(home.path());
        settings_file(base_settings(c.from));
        live(k_base_config, k_login_auth);
        json::Value args = json::Value::object();
        args["request"]["settings"] = base_settings(c.to);
        args["request"]["previousActiveRelayId"] = c.from;
        expect_goldens(c.name, invoke("switch_relay_profile", json::write_compact(args)));
    }
}

}  // namespace
