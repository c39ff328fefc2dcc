#include <gtest/gtest.h>

#include <string>

#include "tessalo/core/settings/backend_settings.hpp"

namespace {

using settings::BackendSettings;
using settings::RelayProfile;

BackendSettings read_ok(const std::string& text) {
    auto r = BackendSettings::from_text(text);
    EXPECT_TRUE(r) << text << " -> " << (r ? "" : r.error().full());
    return r ? *r : BackendSettings{};
}

TEST(SettingsRecordRead, EmptyObjectAndEmptyArrayAreTheDefaults) {
    EXPECT_EQ(read_ok("{}"), BackendSettings::defaults());
    EXPECT_EQ(read_ok(" [] \n"), BackendSettings::defaults());
    auto d = BackendSettings::defaults();
    ASSERT_EQ(d.relay_profiles.size(), 1u);
    EXPECT_EQ(d.relay_profiles[0].name, "默认中转");
    EXPECT_EQ(d.active_relay_id, "default");
    EXPECT_EQ(d.relay_test_model, "gpt-5.4-mini");
    EXPECT_EQ(d.codex_app_stepwise_api_key_env, "CODEX_STEPWISE_API_KEY");
}

TEST(SettingsRecordRead, BoundedNumbersClampOrFail) {
    struct Case {
        const char* key;
        const char* literal;
        long long expected;  // -1: the reading fails
    };
    const Case cases[] = {
        {"codexAppStepwiseMaxItems", "0", 0},         {"codexAppStepwiseMaxItems", "7", 6},
        {"codexAppStepwiseMaxItems", "255", 6},       {"codexAppStepwiseMaxItems", "null", 6},
        {"codexAppStepwiseMaxItems", "256", -1},      {"codexAppStepwiseMaxItems", "-1", -1},
        {"codexAppStepwiseMaxItems", "6.0", -1},      {"codexAppStepwiseMaxItems", "-0", -1},
        {"codexAppStepwiseMaxItems", "\"6\"", -1},    {"codexAppImageOverlayOpacity", "0", 1},
        {"codexAppImageOverlayOpacity", "100", 100},  {"codexAppImageOverlayOpacity", "101", 100},
        {"codexAppImageOverlayOpacity", "255", 100},  {"codexAppImageOverlayOpacity", "null", 35},
        {"codexAppImageOverlayOpacity", "256", -1},   {"codexAppStepwiseMaxInputChars", "999", 1000},
        {"codexAppStepwiseMaxInputChars", "4294967295", 24000},
        {"codexAppStepwiseMaxInputChars", "4294967296", -1},
        {"codexAppStepwiseMaxInputChars", "null", 6000},
        {"codexAppStepwiseMaxOutputTokens", "5000", 4000},
        {"codexAppStepwiseMaxOutputTokens", "null", 500},
        {"codexAppStepwiseTimeoutMs", "0", 1000},     {"codexAppStepwiseTimeoutMs", "60001", 60000},
        {"codexAppStepwiseTimeoutMs", "1e4", -1},     {"codexAppStepwiseTimeoutMs", "1e3", -1},
        {"codexAppStepwiseTimeoutMs", "18446744073709551615", 60000},
        {"codexAppStepwiseTimeoutMs", "null", 8000},
    };
    for (const auto& c : cases) {
        std::string text = std::string("{\"") + c.key + "\": " + c.literal + "}";
        auto r = BackendSettings::from_text(text);
        if (c.expected < 0) {
            EXPECT_FALSE(r) << text << " must fail the reading";
            continue;
        }
        ASSERT_TRUE(r) << text << ": " << r.error().full();
        auto written = r->to_json()[c.key];
        EXPECT_EQ(written.get<long long>(), c.expected) << text;
    }
}

TEST(SettingsRecordRead, TextsThatFailTheWholeReading) {
    const char* cases[] = {
        "",
        "   ",
        "\xEF\xBB\xBF{}",                                  // a byte-order mark is not whitespace
        "{} x",                                            // trailing text
        "{}{}",                                            // a second value
        "\"text\"",                                        // neither object nor array
        "{\"codexAppPath\": \"a\", \"codexAppPath\": \"b\"}",  // recognised key twice
        "{\"codexAppPath\": null}",
        "{\"providerSyncEnabled\": 1}",
        "{\"providerSyncEnabled\": \"true\"}",
        "{\"codexExtraArgs\": [\"a\", null]}",
        "{\"launchMode\": null}",
        "{\"launchMode\": \"Relay\"}",
        "{\"zedRemoteOpenStrategy\": \"newwindow\"}",
        "{\"zedRemoteOpenStrategy\": null}",
        "{\"codexAppImageOverlayFitMode\": 3}",
        "{\"relayProfiles\": null}",
        "{\"relayProfiles\": [{\"id\": \"a\"}]}",             // a profile without its name
        "{\"relayProfiles\": [{\"id\": \"a\", \"name\": \"n\", \"relayMode\": \"MixedApi\"}]}",
        "{\"aggregateRelayProfiles\": [{\"id\": \"a\", \"name\": \"n\", \"members\": [{\"relayId\": \"x\", \"weight\": 1.0}]}]}",
    };
    for (const char* text : cases) EXPECT_FALSE(BackendSettings::from_text(text)) << "must fail: " << text;

    std::string long_array = "[";
    for (int i = 0; i < 55; ++i) long_array += i ? ",null" : "null";
    long_array += "]";
    EXPECT_FALSE(BackendSettings::from_text(long_array)) << "more than 54 positions";
    auto not_a_record = BackendSettings::from_json(json::Value(5));
    ASSERT_FALSE(not_a_record);
    EXPECT_NE(not_a_record.error().message().find("struct BackendSettings"), std::string::npos);
}

TEST(SettingsRecordRead, LenientWhereTheRecordSaysSo) {
    auto s = read_ok(R"({
        "CodexAppPath": "skipped: other letter case",
        "unknown": {"nested": [1, {"x": null}]},
        "unknown": "the same unknown key twice is skipped both times",
        "codexAppImageOverlayFitMode": "Fill",
        "codexAppStepwiseApiKeyEnv": "",
        "codexAppStepwiseBaseUrl": "  https://x/ ",
        "relayProfiles": [],
        "activeRelayId": "",
        "zedRemoteOpenStrategy": "default"
    }  )" "\r\n");
    EXPECT_EQ(s.codex_app_path, "");
    EXPECT_EQ(s.codex_app_image_overlay_fit_mode, "fit");
    EXPECT_EQ(s.codex_app_stepwise_api_key_env, "CODEX_STEPWISE_API_KEY");
    EXPECT_EQ(s.codex_app_stepwise_base_url, "  https://x/ ") << "read untrimmed; the store trims";
    EXPECT_TRUE(s.relay_profiles.empty()) << "an empty array stays empty";
    EXPECT_EQ(s.active_relay_id, "");
    EXPECT_EQ(s.zed_remote_open_strategy, settings::ZedOpenStrategy::default_strategy);

    for (const char* mode : {"fit", "fill", "tile", "center", "stretch"})
        EXPECT_EQ(read_ok(std::string("{\"codexAppImageOverlayFitMode\":\"") + mode + "\"}").codex_app_image_overlay_fit_mode,
                  mode);
    for (const char* mode : {" fill", "cover", "Center"})
        EXPECT_EQ(read_ok(std::string("{\"codexAppImageOverlayFitMode\":\"") + mode + "\"}").codex_app_image_overlay_fit_mode,
                  "fit");
    EXPECT_EQ(read_ok(R"({"codexAppStepwiseApiKeyEnv":"  "})").codex_app_stepwise_api_key_env, "  ");
    EXPECT_EQ(read_ok(R"({"codexAppStepwiseApiKeyEnv":null})").codex_app_stepwise_api_key_env, "CODEX_STEPWISE_API_KEY");
}

TEST(SettingsRecordRead, ArrayFormIsPositional) {
    auto s = read_ok(R"(["/Applications/Codex.app", ["--a"], true])");
    EXPECT_EQ(s.codex_app_path, "/Applications/Codex.app");
    EXPECT_EQ(s.codex_extra_args, std::vector<std::string>{"--a"});
    EXPECT_TRUE(s.provider_sync_enabled);
    EXPECT_EQ(s.relay_test_model, "gpt-5.4-mini") << "positions beyond the end take their defaults";
}

TEST(SettingsRecordWrite, AllKeysInOrderRawUtf8NoFinalNewline) {
    const auto& keys = settings::backend_settings_keys();
    ASSERT_EQ(keys.size(), 54u);
    EXPECT_EQ(keys.front(), "codexAppPath");
    EXPECT_EQ(keys.back(), "relayTestModel");

    auto value = BackendSettings::defaults().to_json();
    std::size_t i = 0;
    for (auto it = value.begin(); it != value.end(); ++it, ++i) EXPECT_EQ(it.key(), keys[i]);
    EXPECT_EQ(i, 54u);

    std::string pretty = BackendSettings::defaults().to_pretty_text();
    EXPECT_TRUE(pretty.starts_with("{\n  \"codexAppPath\": \"\",\n  \"codexExtraArgs\": [],\n"));
    EXPECT_TRUE(pretty.ends_with("\n  \"relayTestModel\": \"gpt-5.4-mini\"\n}")) << "no final newline";
    EXPECT_NE(pretty.find("      \"name\": \"默认中转\",\n"), std::string::npos) << "non-ASCII raw, nested indent";
    EXPECT_NE(pretty.find("\"zedRemoteOpenStrategy\": \"addToFocusedWorkspace\""), std::string::npos);

    std::string compact = BackendSettings::defaults().to_compact_text();
    EXPECT_TRUE(compact.starts_with("{\"codexAppPath\":\"\",\"codexExtraArgs\":[],\"providerSyncEnabled\":false,"));
    EXPECT_EQ(read_ok(compact), BackendSettings::defaults()) << "what is written reads back";
    EXPECT_EQ(read_ok(pretty), BackendSettings::defaults());
}

TEST(SettingsRecordWrite, EveryKeyWithAValueOfItsOwnComesBackByteForByte) {
    // Each member away from its default, each enum on another variant, nested records with
    // their optional keys set: the text the file and the answers carry, in the order they
    // always had.
    const std::string text = R"__({"codexAppPath":"/opt/Codex","codexExtraArgs":["--x","--y"],"providerSyncEnabled":true,"providerSyncSavedProviders":["a"],"providerSyncManualProviders":["b","c"],"providerSyncLastSelectedProvider":"a","relayProfilesEnabled":false,"enhancementsEnabled":false,"computerUseGuardEnabled":true,"codexAppPluginMarketplaceUnlock":false,"codexAppPluginAutoExpand":false,"codexAppModelWhitelistUnlock":false,"codexAppSessionDelete":false,"codexAppMarkdownExport":false,"codexAppPasteFix":true,"codexAppForceChineseLocale":false,"codexAppFastStartup":true,"codexAppProjectMove":false,"codexAppThreadIdBadge":true,"codexAppConversationView":true,"codexAppThreadScrollRestore":false,"codexAppZedRemoteOpen":false,"zedRemoteOpenStrategy":"newWindow","zedRemoteProjectRegistryEnabled":false,"zedRemoteSyncToZedSettings":true,"codexAppUpstreamWorktreeCreate":false,"codexAppNativeMenuPlacement":false,"codexAppNativeMenuLocalization":false,"codexAppServiceTierControls":true,"codexAppStepwiseEnabled":true,"codexAppStepwiseDirectSend":true,"codexAppStepwiseBaseUrl":"https://s.example","codexAppStepwiseApiKey":"sk-1","codexAppStepwiseApiKeyEnv":"KEY_ENV","codexAppStepwiseModel":"m","codexAppStepwiseMaxItems":4,"codexAppStepwiseMaxInputChars":2000,"codexAppStepwiseMaxOutputTokens":200,"codexAppStepwiseTimeoutMs":9000,"codexAppImageOverlayEnabled":true,"codexAppImageOverlayPath":"/tmp/i.png","codexAppImageOverlayOpacity":50,"codexAppImageOverlayFitMode":"tile","codexGoalsEnabled":true,"launchMode":"relay","relayBaseUrl":"https://legacy","relayApiKey":"k","relayProfiles":[{"id":"r1","name":"中转一","upstreamBaseUrl":"https://u.example/v1","protocol":"chatCompletions","relayMode":"aggregate","officialMixApiKey":true,"testModel":"m-test","configContents":"a = 1\n","authContents":"{}","useCommonConfig":false,"contextSelection":{"mcpServers":["m"],"skills":["s"],"plugins":["p"]},"contextSelectionInitialized":true,"contextWindow":"200000","autoCompactLimit":"150000","modelInsertMode":"modelCatalog","modelList":"a,b","modelWindows":"{\"a\":\"1000\"}","userAgent":"ua/1"}],"relayCommonConfigContents":"c = 1\n","relayContextConfigContents":"d = 1\n","activeRelayId":"r1","aggregateRelayProfiles":[{"id":"r1","name":"G","strategy":"weightedRoundRobin","members":[{"relayId":"x","weight":3}]}],"activeAggregateRelayId":"r1","relayTestModel":"t"})__";
    auto s = read_ok(text);
    EXPECT_EQ(s.to_compact_text(), text) << "reading and writing the settings record are one table: nothing moves";
    EXPECT_EQ(read_ok(s.to_pretty_text()), s) << "the file form reads back to the same record";
}

TEST(RelayProfileRecord, ReadDefaultsEqualityAndWrittenKeys) {
    auto minimal = RelayProfile::from_json(json::parse_strict(R"({"id":"default","name":"默认中转"})").value());
    ASSERT_TRUE(minimal);
    EXPECT_EQ(minimal->relay_mode, settings::RelayMode::mixed_api);
    EXPECT_NE(*minimal, RelayProfile::defaults()) << "a missing relayMode reads mixedApi, the default profile is official";

    auto legacy = RelayProfile::from_json(json::parse_strict(
        R"({"id":"","name":"","apiKey":null,"baseUrl":"b","model":"m","x":1,"x":2})", {.mark_repeated_keys = true}).value());
    ASSERT_TRUE(legacy) << legacy.error().full();
    EXPECT_EQ(legacy->api_key, "") << "apiKey null reads as empty";
    EXPECT_EQ(legacy->base_url, "b");
    auto written = legacy->to_json();
    EXPECT_EQ(written.size(), 16u);
    EXPECT_FALSE(written.contains("baseUrl") || written.contains("model") || written.contains("apiKey"))
        << "read-only keys are never written";
    EXPECT_EQ(std::prev(written.end()).key(), "modelList");
    legacy->model_windows = R"({"a":"1000"})";
    legacy->user_agent = "ua";
    written = legacy->to_json();
    EXPECT_EQ(written.size(), 18u);
    EXPECT_EQ(std::prev(written.end()).key(), "userAgent");

    for (const char* bad : {R"({"id":"a"})", R"({"id":"a","name":"n","model":null})",
                            R"({"id":"a","name":"n","upstreamBaseUrl":null})",
                            R"({"id":"a","name":"n","officialMixApiKey":null})",
                            R"({"id":"a","name":"n","contextSelection":null})",
                            R"({"id":"a","name":"n","contextSelection":{"skills":[null]}})",
                            R"({"id":"a","name":"n","relayMode":"pureapi"})"}) {
        EXPECT_FALSE(RelayProfile::from_json(json::parse_strict(bad).value())) << bad;
    }
    auto twice = json::parse_strict(R"({"id":"a","name":"n","name":"m"})", {.mark_repeated_keys = true});
    ASSERT_TRUE(twice);
    EXPECT_FALSE(RelayProfile::from_json(*twice)) << "a declared key twice fails";

    settings::RelayContextSelection a{{"x", "y"}, {}, {}}, b{{"y", "x"}, {}, {}}, c{{"x ", "y"}, {}, {}};
    EXPECT_NE(a, b) << "order counts";
    EXPECT_NE(a, c) << "nothing is trimmed";
}

TEST(RelayProfileRecord, AggregatesAndMembers) {
    auto a = settings::AggregateRelayProfile::from_json(json::parse_strict(R"({"id":"g","name":"G"})").value());
    ASSERT_TRUE(a);
    EXPECT_EQ(a->strategy, settings::AggregateRelayStrategy::failover);
    EXPECT_TRUE(a->members.empty());
    auto m = settings::AggregateRelayMember::from_json(json::parse_strict(R"({"relayId":"x"})").value());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->weight, 1u);
    EXPECT_TRUE(settings::AggregateRelayMember::from_json(json::parse_strict(R"({"relayId":"x","weight":0})").value()));
    EXPECT_TRUE(
        settings::AggregateRelayMember::from_json(json::parse_strict(R"({"relayId":"x","weight":4294967295})").value()));
    for (const char* w : {"-1", "1.5", "1.0", "4294967296", "null"})
        EXPECT_FALSE(settings::AggregateRelayMember::from_json(
            json::parse_strict(std::string(R"({"relayId":"x","weight":)") + w + "}").value()))
            << w;
    EXPECT_EQ(json::write_compact(a->to_json()), R"({"id":"g","name":"G","strategy":"failover","members":[]})");
}

TEST(ActiveRelayProfile, SelectionMigrationAndFallback) {
    BackendSettings s;
    s.relay_profiles.clear();
    s.active_relay_id = "abc";
    auto p = s.active_relay_profile();
    EXPECT_EQ(p.id, "abc");
    EXPECT_EQ(p.relay_mode, settings::RelayMode::official) << "fallback keeps the default profile's mode";
    s.active_relay_id = "";
    EXPECT_EQ(s.active_relay_profile().id, "default");
    s.active_relay_id = " ";
    EXPECT_EQ(s.active_relay_profile().id, " ") << "a blank but non-empty id is taken unchanged";

    RelayProfile first = RelayProfile::defaults(), second = RelayProfile::defaults();
    first.id = second.id = "dup";
    first.name = "first";
    second.name = "second";
    s.relay_profiles = {first, second};
    s.active_relay_id = "dup";
    EXPECT_EQ(s.active_relay_profile().name, "first");

    BackendSettings legacy;
    legacy.relay_base_url = "https://relay";
    auto migrated = legacy.active_relay_profile();
    EXPECT_EQ(migrated.id, "default");
    EXPECT_EQ(migrated.upstream_base_url, "https://relay");
    EXPECT_EQ(migrated.relay_mode, settings::RelayMode::mixed_api);
    EXPECT_TRUE(migrated.official_mix_api_key);
    legacy.relay_base_url.clear();
    EXPECT_EQ(legacy.active_relay_profile(), RelayProfile::defaults()) << "nothing legacy: the stored profile itself";
}

TEST(ActiveRelayProfile, AggregateSelection) {
    BackendSettings s;
    RelayProfile agg = RelayProfile::defaults();
    agg.id = "pool";
    agg.relay_mode = settings::RelayMode::aggregate;
    s.relay_profiles = {agg};
    s.active_relay_id = "pool";
    settings::AggregateRelayProfile pool{"pool", "Pool", settings::AggregateRelayStrategy::failover, {}};
    settings::AggregateRelayProfile other{"other", "Other", settings::AggregateRelayStrategy::failover, {}};
    s.aggregate_relay_profiles = {other, pool};
    s.active_aggregate_relay_id = "  ";
    ASSERT_TRUE(s.active_aggregate_relay_profile());
    EXPECT_EQ(s.active_aggregate_relay_profile()->name, "Pool");
    s.active_aggregate_relay_id = "other";
    EXPECT_FALSE(s.active_aggregate_relay_profile()) << "an aggregate id naming another profile gives none";
    s.active_aggregate_relay_id = "";
    s.relay_profiles[0].relay_mode = settings::RelayMode::pure_api;
    EXPECT_FALSE(s.active_aggregate_relay_profile());
}

}  // namespace
