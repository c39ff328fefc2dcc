// The relay and context commands through the built tessalo-invoke, on fixture Codex homes:
// answers and written files compared with golden files (home path, build folder and backup time
// as placeholders). TESSALO_UPDATE_GOLDEN=1 rewrites the golden files instead.

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "tessalo/core/json/json.hpp"
#include "support/invoke.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::write_file;

namespace {

fs::path golden_dir() { return fs::path(TESSALO_SOURCE_DIR) / "apps/manager/commands/tests/golden/relay"; }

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
        // The built-in user-script folder sits beside the executable, wherever the build is.
        const std::string bin = TESSALO_BINARY_DIR "/bin";
        for (auto at = text.find(bin); at != std::string::npos; at = text.find(bin, at)) text.replace(at, bin.size(), "<BIN>");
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

// A hand-edited CRLF config.toml with a byte-order mark, Codex's own tables and the user's
// extensions: apply, switch, switch back and clear keep every byte they do not manage.
const std::string k_realistic =
    "\xEF\xBB\xBF# Codex configuration (edited by hand)\r\n"
    "model_provider = \"relaya\"\r\n"
    "model = \"gpt-5.5\"\r\n"
    "model_reasoning_effort = \"high\"  # keep it thoughtful\r\n"
    "approval_policy = \"on-request\"\r\n"
    "\r\n"
    "[model_providers.relaya]\r\n"
    "name = \"Relay A\"\r\n"
    "base_url = \"https://a.example/v1\"\r\n"
    "experimental_bearer_token = \"sk-a\"\r\n"
    "wire_api = \"responses\"\r\n"
    "requires_openai_auth = true\r\n"
    "request_max_retries = 4\r\n"
    "\r\n"
    "# Trust decisions\r\n"
    "[projects.\"/home/me/work/app\"]\r\n"
    "trust_level = \"trusted\"\r\n"
    "\r\n"
    "[plugins.\"github@openai-curated\"]\r\n"
    "enabled = true\r\n"
    "\r\n"
    "# MCP servers\r\n"
    "[mcp_servers.fs]\r\n"
    "command = \"npx\"\r\n"
    "args = [\"-y\", \"@modelcontextprotocol/server-filesystem\", \"/home/me\"]\r\n"
    "\r\n"
    "[mcp_servers.fs.env]\r\n"
    "LOG = \"1\"\r\n"
    "\r\n"
    "[desktop]\r\n"
    "locale = \"zh-CN\"\r\n"
    "\r\n"
    "[notice]\r\n"
    "hide_full_access_warning = true\r\n"
    "\r\n"
    "[windows]\r\n"
    "sandbox = \"elevated\"\r\n";

// What Codex itself writes while profile A is in force.
const std::string k_codex_additions =
    "\r\n[projects.\"/home/me/new\"]\r\ntrust_level = \"trusted\"\r\n\r\n[mcp_servers.x]\r\ncommand = \"x-mcp\"\r\n";

TEST_F(RelayInvoke, ApplySwitchSwitchBackAndClearKeepUnmanagedBytes) {
    auto settings = json::Value::parse(R"({"activeRelayId": "a", "relayProfiles": [
        {"id": "a", "name": "A", "relayMode": "mixedApi", "authContents": "{\"auth_mode\":\"chatgpt\",\"tokens\":{\"refresh_token\":\"rt\"}}"},
        {"id": "b", "name": "B", "relayMode": "pureApi", "authContents": "{\"OPENAI_API_KEY\":\"sk-b\"}",
         "configContents": "model_provider = \"custom\"\nmodel = \"b-model\"\n[model_providers.custom]\nbase_url = \"https://b.example/v1\"\n[desktop]\nlocale = \"fr\"\n"}
    ]})");
    settings["relayProfiles"][0]["configContents"] = k_realistic;
    settings_file(settings);
    live(k_realistic, k_login_auth);
    const fs::path config = codex() / "config.toml";

    auto applied = invoke("apply_relay_injection", "{}");
    ASSERT_NE(applied.answer().find("\"status\":\"ok\""), std::string::npos) << applied.out;
    EXPECT_EQ(read_file(config), k_realistic) << "every managed key already had its value: nothing else may change";

    write_file(config, read_file(config) + k_codex_additions);
    const std::string before_switch = read_file(config);
    auto switch_to = [&](const char* to, const char* from) {
        auto loaded = json::parse_strict(invoke("load_settings", "{}").answer());
        json::Value args = json::Value::object();
        args["request"]["settings"] = (*loaded)["settings"];
        args["request"]["settings"]["activeRelayId"] = to;
        args["request"]["previousActiveRelayId"] = from;
        auto r = invoke("switch_relay_profile", json::write_compact(args));
        EXPECT_NE(r.answer().find("\"status\":\"ok\""), std::string::npos) << r.answer().substr(0, 400);
    };

    switch_to("b", "a");
    const std::string b_live = read_file(config);
    EXPECT_TRUE(b_live.starts_with("\xEF\xBB\xBF")) << "the byte-order mark stays";
    for (std::size_t i = 0; i < b_live.size(); ++i) {
        if (b_live[i] == '\n') {
            ASSERT_TRUE(i > 0 && b_live[i - 1] == '\r') << "a CRLF file stays CRLF:\n" << b_live;
        }
    }
    for (const char* kept : {"[projects.\"/home/me/work/app\"]\r\ntrust_level = \"trusted\"\r\n",
                             "[projects.\"/home/me/new\"]\r\ntrust_level = \"trusted\"\r\n",
                             "[desktop]\r\nlocale = \"zh-CN\"\r\n", "[notice]\r\nhide_full_access_warning = true\r\n",
                             "[windows]\r\nsandbox = \"elevated\"\r\n", "[mcp_servers.x]\r\ncommand = \"x-mcp\"\r\n",
                             "[plugins.\"github@openai-curated\"]\r\nenabled = true\r\n"})
        EXPECT_NE(b_live.find(kept), std::string::npos) << "kept through the switch: " << kept << "\n" << b_live;
    EXPECT_EQ(b_live.find("locale = \"fr\""), std::string::npos) << "Codex's own desktop state wins over the profile's";
    EXPECT_NE(b_live.find("base_url = \"https://b.example/v1\""), std::string::npos) << b_live;
    EXPECT_EQ(read_file(codex() / "auth.json"), "{\"OPENAI_API_KEY\":\"sk-b\"}");

    switch_to("a", "b");
    EXPECT_EQ(read_file(config), before_switch) << "switching back restores A with everything Codex added meanwhile";

    auto cleared = invoke("clear_relay_injection", "{}");
    ASSERT_NE(cleared.answer().find("\"status\":\"ok\""), std::string::npos) << cleared.out;
    std::string expected = before_switch;
    expected.erase(expected.find("model_provider = \"relaya\"\r\n"), std::string("model_provider = \"relaya\"\r\n").size());
    EXPECT_EQ(read_file(config), expected) << "the clear removes the root provider line and nothing else";
}

TEST_F(RelayInvoke, FilesAndContextCommands) {
    auto unknown = invoke("save_relay_file", R"({"request":{"kind":"config.toml","contents":"x"}})");
    EXPECT_EQ(unknown.answer(), R"({"status":"failed","message":"保存配置文件失败：未知配置文件类型：config.toml","configPath":")" +
                                    (codex() / "config.toml").string() + R"(","authPath":")" +
                                    (codex() / "auth.json").string() + R"(","configContents":"","authContents":""})");
    EXPECT_FALSE(fs::exists(codex())) << "nothing is written";

    auto saved = invoke("save_relay_file", R"({"request":{"kind":"auth","contents":"not json"}})");
    EXPECT_NE(saved.answer().find(R"("status":"ok","message":"配置文件已保存。")"), std::string::npos) << saved.out;
    EXPECT_EQ(read_file(codex() / "auth.json"), "not json");
    EXPECT_EQ(fs::status(codex() / "auth.json").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    write_file(codex() / "config.toml", "\xff\xfe");
    auto unreadable = invoke("read_relay_files", "{}");
    EXPECT_NE(unreadable.answer().find(R"("status":"failed","message":"读取配置文件失败：stream did not contain valid UTF-8")"),
              std::string::npos)
        << unreadable.out;
    fs::remove(codex() / "config.toml");

    // The context commands on the settings passed in: nothing is stored.
    json::Value args = json::Value::object();
    args["request"]["settings"] = base_settings("relay-a");
    args["request"]["kind"] = "mcpServers";
    args["request"]["id"] = " fs ";
    args["request"]["tomlBody"] = "command = \"npx\"\n";
    auto upserted = invoke("upsert_context_entry", json::write_compact(args));
    auto answer = json::parse_strict(upserted.answer());
    ASSERT_TRUE(answer) << upserted.out;
    EXPECT_EQ((*answer)["message"], "工具与插件列表已读取。");
    EXPECT_EQ((*answer)["entries"]["mcpServers"].dump(),
              R"([{"id":"docs","kind":"mcp","title":"docs","summary":"command = \"docs-mcp\"","tomlBody":"command = \"docs-mcp\"\n","enabled":true},)"
              R"({"id":"fs","kind":"mcp","title":"fs","summary":"command = \"npx\"","tomlBody":"command = \"npx\"\n","enabled":true}])");
    EXPECT_FALSE(fs::exists(state() / "settings.json"));

    args["request"]["kind"] = "mcp_servers";
    auto refused = json::parse_strict(invoke("upsert_context_entry", json::write_compact(args)).answer());
    EXPECT_EQ((*refused)["message"], "保存工具与插件失败：未知上下文类型：mcp_servers");
    EXPECT_EQ((*refused)["entries"].dump(), R"({"mcpServers":[],"skills":[],"plugins":[]})");

    EXPECT_EQ(invoke("read_live_context_entries", "{}").answer(),
              R"({"status":"ok","message":"live 工具与插件已读取。","entries":{"mcpServers":[],"skills":[],"plugins":[]}})");
    json::Value sync = json::Value::object();
    sync["request"]["settings"] = base_settings("relay-a");
    sync["request"]["settings"]["relayContextConfigContents"] =
        "[mcp_servers.docs]\ncommand = \"docs-mcp\"\n[skills.off]\nenabled = false\n";
    write_file(codex() / "config.toml", "model = \"m\"\n[skills.off]\npath = \"/x\"\n[mcp_servers.mine]\ncommand = \"mine\"\n");
    auto synced = json::parse_strict(invoke("sync_live_context_entries", json::write_compact(sync)).answer());
    EXPECT_EQ((*synced)["message"], "live 工具与插件已同步。");
    EXPECT_EQ(read_file(codex() / "config.toml"),
              "model = \"m\"\n[mcp_servers.mine]\ncommand = \"mine\"\n\n[mcp_servers.docs]\ncommand = \"docs-mcp\"\n")
        << "a disabled context entry removes the live one; the user's own entry stays";
    EXPECT_EQ(fs::status(codex() / "config.toml").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    auto extracted = invoke("extract_relay_common_config", R"({"request":{"configContents":"model = \"m\"\napproval_policy = \"never\"\n"}})");
    EXPECT_EQ(extracted.answer(),
              R"({"status":"ok","message":"通用配置已按兼容切换规则提取。","commonConfigContents":"approval_policy = \"never\"\n","profileConfigContents":"model = \"m\"\n"})");
}

TEST_F(RelayInvoke, FailedSwitchAnswersTheStoredSettingsAndRestoresTheFile) {
    const std::string stored = json::write_pretty(base_settings("relay-a")) + "\n  ";  // the bytes, not a re-save
    write_file(state() / "settings.json", stored);
    live(k_base_config, k_login_auth);
    write_file(codex() / "backups", "a file where the backup folder goes");
    json::Value args = json::Value::object();
    args["request"]["settings"] = base_settings("relay-b");
    args["request"]["previousActiveRelayId"] = "relay-a";
    auto r = invoke("switch_relay_profile", json::write_compact(args));
    auto answer = json::parse_strict(r.answer());
    ASSERT_TRUE(answer) << r.out;
    EXPECT_EQ((*answer)["status"], "failed");
    EXPECT_TRUE((*answer)["message"].get<std::string>().starts_with("供应商切换失败：")) << r.out;
    EXPECT_EQ((*answer)["settings"]["activeRelayId"], "relay-a") << "the answer shows what the file holds now";
    EXPECT_TRUE((*answer)["relay"]["backupPath"].is_null());
    EXPECT_EQ(read_file(state() / "settings.json"), stored);
    EXPECT_EQ(read_file(codex() / "config.toml"), k_base_config);
    EXPECT_FALSE(fs::exists(codex() / "model-catalogs" / "relay-b.json")) << "the catalog written for the switch is gone";

    const std::string log = read_file(state() / "tessalo.log");
    EXPECT_NE(log.find("\"event\":\"manager.switch_relay_profile.failed\",\"detail\":{\"previousActiveRelayId\":\"relay-a\","
                       "\"activeRelayId\":\"relay-a\",\"error\":"),
              std::string::npos)
        << log;
}

TEST_F(RelayInvoke, UnusableUrlsAreRefusedBeforeAnythingIsWritten) {
    // Saved as typed (saving accepts any text); refused by every command that would write them.
    auto with_bad_profiles = [](std::string_view active) {
        json::Value s = base_settings(active);
        s["relayProfiles"].push_back(json::Value::parse(R"({"id": "bad", "name": "坏中转", "relayMode": "mixedApi",
          "configContents": "model_provider = \"custom\"\n[model_providers.custom]\nbase_url = \"relay.example.test\"\nexperimental_bearer_token = \"sk\"\n",
          "authContents": "{\"auth_mode\":\"chatgpt\",\"tokens\":{\"refresh_token\":\"rt\"}}"})"));
        s["relayProfiles"].push_back(json::Value::parse(R"({"id": "bad-chat", "name": "", "relayMode": "pureApi",
          "protocol": "chatCompletions", "upstreamBaseUrl": "ftp://relay.example.test", "configContents": "model = \"m\"\n",
          "authContents": "{\"OPENAI_API_KEY\":\"sk\"}", "modelList": "m[128k]"})"));
        return s;
    };
    const std::string base_invalid = "供应商「坏中转」的 Base URL 无效：请填写以 http:// 或 https:// 开头、带主机名的完整地址。";
    const std::string upstream_invalid =
        "供应商「bad-chat」的上游 Base URL 无效：请填写以 http:// 或 https:// 开头、带主机名的完整地址。";
    json::Value switch_args = json::Value::object();
    switch_args["request"]["settings"] = with_bad_profiles("bad-chat");
    switch_args["request"]["previousActiveRelayId"] = "relay-a";
    struct Case {
        const char* command;
        std::string args;
        const char* stored_active;
        std::string message;
    } cases[] = {
        {"apply_relay_injection", "{}", "bad", "切换完整中转配置失败：" + base_invalid},
        {"apply_pure_api_injection", "{}", "bad", "切换纯 API 配置失败：" + base_invalid},
        {"switch_relay_profile", json::write_compact(switch_args), "relay-a", "供应商切换失败：" + upstream_invalid},
    };
    for (const auto& c : cases) {
        fs::remove_all(home.path());
        settings_file(with_bad_profiles(c.stored_active));
        const std::string stored = read_file(state() / "settings.json");
        live(k_base_config, k_login_auth);
        auto r = invoke(c.command, c.args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        auto answer = json::parse_strict(r.answer());
        ASSERT_TRUE(answer) << r.out;
        EXPECT_EQ((*answer)["status"], "failed") << c.command;
        EXPECT_EQ((*answer)["message"], c.message) << c.command << ": the answer names the profile and the field";
        EXPECT_EQ(read_file(codex() / "config.toml"), k_base_config) << c.command;
        EXPECT_EQ(read_file(codex() / "auth.json"), k_login_auth) << c.command;
        EXPECT_FALSE(fs::exists(codex() / "backups")) << c.command << ": refused before the writer took a backup";
        EXPECT_FALSE(fs::exists(codex() / "model-catalogs")) << c.command << ": refused before the catalog was written";
        EXPECT_EQ(read_file(state() / "settings.json"), stored) << c.command << ": the settings were never stored";
    }
}

TEST_F(RelayInvoke, EventsCarryNoSecrets) {
    settings_file(base_settings("relay-a"));
    live(k_base_config, k_login_auth);
    ASSERT_EQ(invoke("apply_relay_injection", "{}").exit_code, 0);
    const std::string log = read_file(state() / "tessalo.log");
    EXPECT_NE(log.find("\"event\":\"manager.apply_relay_injection\",\"detail\":{\"activeRelayId\":\"relay-a\",\"relayId\":"
                       "\"relay-a\",\"relayName\":\"中转 A\",\"relayMode\":\"mixedApi\",\"protocol\":\"responses\","
                       "\"baseUrl\":\"https://a.example/v1\",\"hasConfigContents\":true,\"hasAuthContents\":true,"
                       "\"configContainsProxy\":false}"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("\"event\":\"manager.apply_relay_injection.ok\""), std::string::npos) << log;
    EXPECT_EQ(log.find("sk-a"), std::string::npos) << "keys never reach the log";
    EXPECT_EQ(log.find("\"rt\""), std::string::npos) << "tokens never reach the log";
}

TEST_F(RelayInvoke, BackfillCommandAndMasterSwitch) {
    live("model_provider = \"relaya\"\nmodel = \"gpt-6\"\nmodel_context_window = 400000\n[model_providers.relaya]\n"
         "base_url = \"https://a-edited.example/v1\"\nexperimental_bearer_token = \"sk-a\"\n",
         "{\"auth_mode\":\"chatgpt\",\"tokens\":{\"refresh_token\":\"rt\"}}");
    json::Value args = json::Value::object();
    args["request"]["settings"] = base_settings("relay-a");
    args["request"]["profileId"] = "relay-a";
    auto filled = json::parse_strict(invoke("backfill_relay_profile_from_live", json::write_compact(args)).answer());
    ASSERT_TRUE(filled);
    EXPECT_EQ((*filled)["message"], "当前供应商配置已从 live 文件回填。");
    const auto& profile = (*filled)["settings"]["relayProfiles"][0];
    EXPECT_NE(profile["configContents"].get<std::string>().find("https://a-edited.example/v1"), std::string::npos);
    EXPECT_EQ(profile["contextWindow"], "400000");
    EXPECT_FALSE(fs::exists(state() / "settings.json")) << "the caller stores the answer if it wants it";

    args["request"]["profileId"] = "Relay-A";
    auto missing = json::parse_strict(invoke("backfill_relay_profile_from_live", json::write_compact(args)).answer());
    EXPECT_EQ((*missing)["message"], "当前供应商已不在配置列表中，已停止切换以避免覆盖用户改动。");

    auto off = base_settings("relay-a");
    off["relayProfilesEnabled"] = false;
    settings_file(off);
    const std::string before = read_file(codex() / "config.toml");
    auto refused = json::parse_strict(invoke("apply_relay_injection", "{}").answer());
    EXPECT_EQ((*refused)["message"], "供应商配置总开关已关闭，未写入 config.toml / auth.json。");
    EXPECT_EQ(read_file(codex() / "config.toml"), before);
    EXPECT_EQ(read_file(state() / "tessalo.log").find("manager.apply_relay_injection"), std::string::npos)
        << "a refused apply logs nothing";
}

}  // namespace
