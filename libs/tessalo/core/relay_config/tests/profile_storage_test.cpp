#include <gtest/gtest.h>

#include "tessalo/core/json/json.hpp"
#include "tessalo/core/relay_config/profile_config.hpp"
#include "tessalo/core/relay_config/profile_storage.hpp"

namespace {

using settings::RelayMode;
using settings::RelayProfile;

RelayProfile profile(RelayMode mode) {
    RelayProfile p;
    p.id = "p";
    p.name = "P";
    p.relay_mode = mode;
    return p;
}

void normalize(RelayProfile& p) {
    auto r = relay_config::normalize_relay_profile_for_storage(p);
    ASSERT_TRUE(r) << r.error().full();
}

TEST(ProfileStorage, WindowSuffixesMoveIntoTheWindowMap) {
    auto p = profile(RelayMode::mixed_api);
    p.model_list = "gpt-a[128k]\n,gpt-b";
    normalize(p);
    EXPECT_EQ(p.model_list, "gpt-a\ngpt-b");
    auto windows = json::parse_strict(p.model_windows);
    ASSERT_TRUE(windows) << p.model_windows;
    EXPECT_EQ((*windows)["gpt-a"], "128000");
    EXPECT_FALSE(windows->contains("gpt-b"));
}

TEST(ProfileStorage, OfficialProfileKeepsOnlyAChatGptLogin) {
    auto p = profile(RelayMode::official);
    p.config_contents = "model_provider = \"custom\"\n[model_providers.custom]\nbase_url = \"https://x\"\n";
    p.auth_contents = R"({"auth_mode":"ChatGPT","OPENAI_API_KEY":"sk-1","tokens":{"refresh_token":"r"}})";
    p.base_url = "https://legacy";
    p.upstream_base_url = "https://up";
    p.model = "m";
    p.model_list = "a, m";
    normalize(p);
    EXPECT_EQ(p.config_contents, "") << "an official profile carries no provider of its own";
    EXPECT_EQ(p.auth_contents, "{\n  \"auth_mode\": \"ChatGPT\",\n  \"tokens\": {\n    \"refresh_token\": \"r\"\n  }\n}\n")
        << "the login stays, the API key goes";
    EXPECT_EQ(p.model_list, "m\na");
    EXPECT_TRUE(p.model.empty() && p.base_url.empty() && p.upstream_base_url.empty() && p.api_key.empty());

    auto apikey = profile(RelayMode::official);
    apikey.auth_contents = R"({"auth_mode":"apikey","OPENAI_API_KEY":"sk"})";
    normalize(apikey);
    EXPECT_EQ(apikey.auth_contents, "");

    // Codex goes by the key here; neither the key nor the tokens may be lost on the way.
    for (const char* both : {R"({"OPENAI_API_KEY":"sk-1","tokens":{"refresh_token":"r"}})",
                             R"({"auth_mode":null,"OPENAI_API_KEY":"sk-1","tokens":{"refresh_token":"r"}})"}) {
        auto kept = profile(RelayMode::official);
        kept.auth_contents = both;
        normalize(kept);
        EXPECT_EQ(kept.auth_contents, both);
    }

    auto broken = profile(RelayMode::official);
    broken.config_contents = "model_provider = \n";
    broken.base_url = "https://legacy";
    normalize(broken);
    EXPECT_EQ(broken.config_contents, "model_provider = \n") << "a text that does not parse is not thrown away";
}

TEST(ProfileStorage, PureApiAndAggregateProfiles) {
    auto pure = profile(RelayMode::pure_api);
    pure.api_key = " sk-legacy ";
    pure.base_url = "https://relay.example/v1";
    normalize(pure);
    EXPECT_EQ(pure.auth_contents, "{\n  \"OPENAI_API_KEY\": \"sk-legacy\"\n}");
    EXPECT_NE(pure.config_contents.find("base_url = \"https://relay.example/v1\""), std::string::npos) << pure.config_contents;
    EXPECT_EQ(pure.config_contents.find("experimental_bearer_token"), std::string::npos)
        << "a pure-API key lives in auth.json";
    EXPECT_EQ(pure.upstream_base_url, "https://relay.example/v1");
    EXPECT_EQ(pure.api_key, "sk-legacy");

    auto pool = profile(RelayMode::aggregate);
    normalize(pool);
    EXPECT_EQ(pool.upstream_base_url, "http://127.0.0.1:57321/v1");
    EXPECT_EQ(pool.base_url, "http://127.0.0.1:57321/v1");
    EXPECT_EQ(pool.api_key, "local-relay-pool-key");

    auto again = pure;
    normalize(again);
    EXPECT_EQ(again, pure) << "normalising a stored profile again changes nothing";
}

TEST(ProfileStorage, CompletedConfigurationAndFailures) {
    auto mixed = profile(RelayMode::mixed_api);
    mixed.config_contents = "model_provider = \"openai\"\n[model_providers.a]\nbase_url = \"u\"\n";
    mixed.base_url = "https://b";
    mixed.api_key = "k";
    mixed.model_list = "\n gpt-x[200k], gpt-y";
    normalize(mixed);
    EXPECT_NE(mixed.config_contents.find("model_provider = \"custom\""), std::string::npos) << mixed.config_contents;
    EXPECT_NE(mixed.config_contents.find("model = \"gpt-x\""), std::string::npos) << mixed.config_contents;
    EXPECT_EQ(mixed.config_contents.find("[model_providers.a]"), std::string::npos) << "only the active provider stays";
    EXPECT_NE(mixed.config_contents.find("requires_openai_auth = true"), std::string::npos);

    auto broken = profile(RelayMode::pure_api);
    broken.config_contents = "model = \n";
    auto r = relay_config::normalize_relay_profile_for_storage(broken);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message().rfind("config.toml TOML 解析失败：", 0), 0u);

    auto auth = relay_config::remove_openai_api_key_from_auth_contents(R"({"OPENAI_API_KEY":"k","a":1,"b":2})");
    ASSERT_TRUE(auth);
    EXPECT_EQ(*auth, "{\n  \"b\": 2,\n  \"a\": 1\n}\n") << "the last member takes the removed member's place";
    EXPECT_EQ(relay_config::remove_openai_api_key_from_auth_contents(R"({"OPENAI_API_KEY":"k"})").value(), "");
    EXPECT_EQ(relay_config::remove_openai_api_key_from_auth_contents("[1]").error().message(), "auth.json 必须是 JSON 对象");
    EXPECT_EQ(relay_config::remove_openai_api_key_from_auth_contents("{").error().message(), "auth.json JSON 解析失败");
}

}  // namespace

namespace {

// The usual form of a provider table has no `[model_providers]` line of its own: the parent
// is implicit. Keeping only the active provider must not drop the table with it.
TEST(ProfileStorage, ImplicitProviderParentKeepsTheUsersKeys) {
    auto p = profile(RelayMode::mixed_api);
    p.config_contents =
        "model_provider = \"custom\"\n\n[model_providers.custom]\nname = \"relay-a\"\nbase_url = \"https://x/v1\"\n"
        "request_max_retries = 4\n";
    normalize(p);
    EXPECT_EQ(p.config_contents,
              "model_provider = \"custom\"\n\n[model_providers.custom]\nname = \"relay-a\"\nbase_url = \"https://x/v1\"\n"
              "request_max_retries = 4\nwire_api = \"responses\"\nrequires_openai_auth = true\n")
        << "the user's name and retries stay; only the managed keys are added";

    auto two = profile(RelayMode::mixed_api);
    two.config_contents =
        "model_provider = \"b\"\n[model_providers.a]\nbase_url = \"https://a\"\n[model_providers.b]\nname = \"B\"\n"
        "base_url = \"https://b\"\nstream_idle_timeout_ms = 1\n";
    normalize(two);
    EXPECT_EQ(two.config_contents,
              "model_provider = \"b\"\n[model_providers.b]\nname = \"B\"\nbase_url = \"https://b\"\n"
              "stream_idle_timeout_ms = 1\nwire_api = \"responses\"\nrequires_openai_auth = true\n")
        << "only the active provider's table survives, with its own keys";
}

}  // namespace
