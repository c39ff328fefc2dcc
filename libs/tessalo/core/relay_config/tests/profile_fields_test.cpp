// A profile's base URL, key and model derived from its own texts.

#include <gtest/gtest.h>

#include "tessalo/core/relay_config/profile_fields.hpp"

namespace {

using namespace relay_config;
using settings::RelayMode;
using settings::RelayProfile;
using settings::RelayProtocol;

RelayProfile profile(RelayMode mode, std::string config, std::string auth = {}) {
    RelayProfile p;
    p.relay_mode = mode;
    p.config_contents = std::move(config);
    p.auth_contents = std::move(auth);
    return p;
}

TEST(ProfileFields, AggregateProfilesUseTheLocalProxyAndPlaceholderKey) {
    auto p = profile(RelayMode::aggregate, "model_provider = \"x\"\n[model_providers.x]\nbase_url = \"https://x\"\n");
    p.api_key = "legacy";
    EXPECT_EQ(relay_profile_base_url(p), "http://127.0.0.1:57321/v1");
    EXPECT_EQ(relay_profile_api_key(p), "local-relay-pool-key");
}

TEST(ProfileFields, BaseUrlSources) {
    const std::string cfg = "model_provider = \"a\"\n[model_providers.a]\nname = \"A\"\n[model_providers.b]\n"
                            "base_url = \" https://b/v1 \"\n";
    auto p = profile(RelayMode::mixed_api, cfg);
    EXPECT_EQ(relay_profile_base_url(p), "https://b/v1") << "the active provider lacks one: the next provider decides";

    auto chat = profile(RelayMode::pure_api,
                        "model_provider = \"a\"\n[model_providers.a]\nbase_url = \"http://127.0.0.1:57321/v1\"\n");
    chat.protocol = RelayProtocol::chat_completions;
    chat.base_url = " ";
    EXPECT_EQ(relay_profile_base_url(chat), "") << "the proxy address is not an upstream";
    chat.config_contents = "tessalo_chat_base_url = \"https://up/v1\"\n" + chat.config_contents;
    EXPECT_EQ(relay_profile_base_url(chat), "https://up/v1");
    chat.upstream_base_url = " https://first/v1 ";
    EXPECT_EQ(relay_profile_base_url(chat), "https://first/v1");

    auto legacy = profile(RelayMode::official, "not toml [");
    legacy.base_url = " https://legacy ";
    EXPECT_EQ(relay_profile_base_url(legacy), "https://legacy");
}

TEST(ProfileFields, ApiKeySourcesByMode) {
    const std::string cfg = "model_provider = \"a\"\n[model_providers.a]\nexperimental_bearer_token = \"bearer\"\n";
    const std::string auth = "{\"OPENAI_API_KEY\": \" sk-auth \"}";
    EXPECT_EQ(relay_profile_api_key(profile(RelayMode::mixed_api, cfg, auth)), "sk-auth");
    EXPECT_EQ(relay_profile_api_key(profile(RelayMode::official, cfg, auth)), "bearer");
    EXPECT_EQ(relay_profile_api_key(profile(RelayMode::pure_api, cfg, "{}")), "bearer");
    auto broken = profile(RelayMode::pure_api, "x = [", "not json");
    broken.api_key = " old ";
    EXPECT_EQ(relay_profile_api_key(broken), "old");
}

TEST(ProfileFields, ModelIsTheStringTomlReads) {
    struct Case {
        const char* text;
        const char* want;
    };
    const Case cases[] = {
        {"model = \"gpt-5\"\n", "gpt-5"},
        {"model = \"gpt-5.2-codex\" # my default\n", "gpt-5.2-codex"},
        {"model = 'gpt-5' #x\n", "gpt-5"},
        {"model = \"a\\tb\"\n", "a\tb"},
        {"model = \"gpt-5\n", "legacy"},
        {"model = \"\"\n", "legacy"},
        {"note = \"\"\"\nmodel = \"fake\"\n\"\"\"\n", "legacy"},
    };
    for (const auto& c : cases) {
        auto p = profile(RelayMode::official, c.text);
        p.model = " legacy ";
        EXPECT_EQ(relay_profile_model(p), c.want) << c.text;
    }
}

TEST(ProfileFields, BearerTokenOnlyFromTheActiveProvider) {
    auto token = experimental_bearer_token_from_config(
        "model_provider = \"a\"\n[model_providers.a]\n[model_providers.b]\nexperimental_bearer_token = \"t\"\n");
    ASSERT_TRUE(token);
    EXPECT_EQ(*token, std::nullopt) << "no fallback to another provider";
    auto bad = experimental_bearer_token_from_config("a = \n");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().message().starts_with("config.toml TOML 解析失败："));
}

TEST(ProfileFields, BearerTokenRemovalFromEveryProvider) {
    auto out = remove_experimental_bearer_token_from_config(
        "model_provider = \"a\"\n[model_providers.a]\nname = \"A\" # keep\nexperimental_bearer_token = \"t\"\n"
        "[model_providers.b]\nexperimental_bearer_token = \"u\"\nwire_api = \"responses\"");
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, "model_provider = \"a\"\n[model_providers.a]\nname = \"A\" # keep\n[model_providers.b]\n"
                    "wire_api = \"responses\"\n");
    EXPECT_EQ(remove_experimental_bearer_token_from_config("").value(), "\n");
}

TEST(ProfileFields, PositiveIntegers) {
    struct Case {
        const char* text;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"model_context_window = 200_000\n", "200000"},
        {"model_context_window = 0\n", std::nullopt},
        {"model_context_window = -5\n", std::nullopt},
        {"model_context_window = 12 # big\n", "12"},
        {"model_context_window = +7 \n", "7"},
        {"model_context_window = 12\n[x\n", std::nullopt},
        {"model_context_window = 18446744073709551616\n", std::nullopt},
        {"model_context_window = +\n", std::nullopt},
        {"model_context_window = \"5\"\n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(root_positive_int_string(c.text, "model_context_window"), c.want) << c.text;
}

TEST(ProfileFields, ModelListMergeAndTestPayload) {
    EXPECT_EQ(merge_model_into_model_list(" gpt-5 ", "a, gpt-5\r\nb\n\na,c"), "gpt-5\na\nb\nc");
    EXPECT_EQ(merge_model_into_model_list("", ""), "");
    EXPECT_EQ(json::write_compact(relay_profile_test_payload(false, "m")),
              R"({"model":"m","input":"hi","max_output_tokens":16})");
    EXPECT_EQ(json::write_compact(relay_profile_test_payload(true, "m")),
              R"({"model":"m","messages":[{"role":"user","content":"hi"}],"max_tokens":16})");
    EXPECT_EQ(codex_auth_api_key("[]"), std::nullopt);
    EXPECT_EQ(codex_auth_api_key("{\"OPENAI_API_KEY\": 5}"), std::nullopt);
}

}  // namespace
