#include "tessalo/core/relay_config/pellory_config.hpp"

#include <gtest/gtest.h>

#include "tessalo/core/native_catalog/native_catalog.hpp"
#include "tessalo/platform/endpoints.hpp"
#include "support/temp_home.hpp"
#include "support/write_fault.hpp"

using namespace relay_config;
namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::write_file;

namespace {

struct PelloryConfigFixture : ::testing::Test {
    testsupport::TempDir dir;
    testsupport::TempHome state_home;  // the manager's state folder (bases, journals) stays private
    fs::path home = dir.path() / "codex";
    std::vector<std::string> allowed{"gpt-6-astra", "gpt-6.1-sol"};

    tessalo::Result<PelloryConfigApplyResult> apply(std::string_view base = "https://relay.example/api/v1",
                                                    std::string_view key = "sk-test-0001",
                                                    std::optional<std::vector<std::string>> models = std::nullopt) {
        return apply_pellory_config_with_catalog_to_home(home, base, key, models.value_or(allowed),
                                                         native_catalog::embedded_catalog());
    }
};

}  // namespace

TEST_F(PelloryConfigFixture, BaseUrlAndKeyRules) {
    auto endpoints = platform::Endpoints::current();
    struct Case {
        std::string base;
        std::string expected;  ///< written base_url, or the error message
        bool ok;
    } cases[] = {
        {"  https://relay.example/api/v1///  ", "https://relay.example/api/v1", true},
        {"http://relay.example:8080/v1", "http://relay.example:8080/v1", true},
        {endpoints.retired_base_urls.at(0), endpoints.service_base_url, true},
        {"https://relay.example/v1?x=1", "Pellory Base URL 必须是无凭据、查询参数和片段的 HTTP(S) 地址", false},
        {"https://relay.example/v1#f", "Pellory Base URL 必须是无凭据、查询参数和片段的 HTTP(S) 地址", false},
        {"https://user@relay.example/v1", "Pellory Base URL 必须是无凭据、查询参数和片段的 HTTP(S) 地址", false},
        {"ftp://relay.example/v1", "Pellory Base URL 必须是无凭据、查询参数和片段的 HTTP(S) 地址", false},
        {"mailto:x", "Pellory Base URL 必须是无凭据、查询参数和片段的 HTTP(S) 地址", false},
        {"not a url", "解析Pellory Base URL 失败", false},
    };
    for (const auto& c : cases) {
        auto r = normalize_pellory_base_url(c.base);
        if (c.ok) {
            ASSERT_TRUE(r) << c.base << ": " << r.error().full();
            EXPECT_EQ(*r, c.expected) << c.base;
        } else {
            ASSERT_FALSE(r) << c.base;
            EXPECT_EQ(r.error().message(), c.expected) << c.base;
        }
    }
    EXPECT_EQ(apply("https://relay.example/v1", " \t ").error().message(), "Pellory Proxy Key 不能为空");
    EXPECT_EQ(apply("https://relay.example/v1", "sk\tkey").error().message(), "Pellory Proxy Key 包含无效字符");
    EXPECT_EQ(apply("https://relay.example/v1", "sk\xC2\x85key").error().message(), "Pellory Proxy Key 包含无效字符");
    EXPECT_EQ(apply("https://relay.example/v1", "k", std::vector<std::string>{"nothing"}).error().message(),
              "当前连接没有可用的模型，请重新连接Pellory");
    EXPECT_FALSE(fs::exists(home / "config.toml")) << "refusals write nothing";

    ASSERT_TRUE(apply("https://relay.example/v1", "\xC2\x85 sk-trim \t"));
    EXPECT_NE(read_file(home / "config.toml").find("experimental_bearer_token = \"sk-trim\""), std::string::npos)
        << "surrounding blanks, U+0085 included, are removed";
}

TEST_F(PelloryConfigFixture, FreshHomeGetsAllThreeFilesWithoutBackup) {
    auto r = apply();
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_FALSE(r->backup_path);
    EXPECT_EQ(r->selected_model, "gpt-6.1-sol");
    EXPECT_EQ(r->catalog_model_count, 2u);
    EXPECT_EQ(read_file(home / "config.toml"),
              "model = \"gpt-6.1-sol\"\n"
              "model_provider = \"custom\"\n"
              "model_catalog_json = \"model-catalogs/pellory.json\"\n"
              "\n"
              "[model_providers.custom]\n"
              "name = \"Pellory\"\n"
              "wire_api = \"responses\"\n"
              "requires_openai_auth = true\n"
              "base_url = \"https://relay.example/api/v1\"\n"
              "experimental_bearer_token = \"sk-test-0001\"\n");
    EXPECT_EQ(read_file(home / "auth.json"), "{\n  \"OPENAI_API_KEY\": \"sk-test-0001\",\n  \"auth_mode\": \"apikey\"\n}\n");
    auto catalog = read_file(home / "model-catalogs/pellory.json");
    EXPECT_FALSE(catalog.ends_with("\n"));
    EXPECT_EQ((*json::parse_strict(catalog))["models"][0]["slug"], "gpt-6-astra") << "catalog order";
    EXPECT_TRUE(pellory_configured_from_home(home));
    EXPECT_TRUE(pellory_credentials_configured_from_home(home));
    EXPECT_TRUE(pellory_credentials_match_home(home, "sk-test-0001"));
    EXPECT_FALSE(pellory_credentials_match_home(home, "sk-test-0002"));
}

TEST_F(PelloryConfigFixture, ActiveProviderBecomesTheServiceEntry) {
    write_file(home / "config.toml",
               "model = \"gpt-6-astra\"\nmodel_provider = \"openai\"\n\n[profiles.p]\nmodel = \"x\"\n\n"
               "[model_providers.openai]\nname = \"OpenAI\"\nstream_idle_timeout_ms = 300000\n");
    write_file(home / "auth.json", "{\"tokens\":{\"access_token\":\"a\"},\"auth_mode\":\"chatgpt\"}");
    auto r = apply();
    ASSERT_TRUE(r) << r.error().full();
    ASSERT_TRUE(r->backup_path);
    EXPECT_TRUE(fs::exists(fs::path(*r->backup_path) / "config.toml"));
    EXPECT_EQ(r->selected_model, "gpt-6-astra") << "an allowed live model stays";
    auto config = read_file(home / "config.toml");
    EXPECT_NE(config.find("model_provider = \"openai\""), std::string::npos);
    EXPECT_NE(config.find("stream_idle_timeout_ms = 300000"), std::string::npos) << "other keys of the table stay";
    EXPECT_LT(config.find("[model_providers.openai]"), config.find("[profiles.p]"))
        << "provider tables come before the profiles";
    auto auth = *json::parse_strict(read_file(home / "auth.json"));
    EXPECT_EQ(json::write_compact(auth),
              R"({"tokens":{"access_token":"a"},"auth_mode":"apikey","OPENAI_API_KEY":"sk-test-0001"})")
        << "existing members keep their place; tokens stay";
}

// The cloud service's write is one more write of the live file: it keeps its line endings and
// the ending of its last line, or none.
TEST_F(PelloryConfigFixture, TheLiveFileKeepsItsForm) {
    for (const char* live : {"[tui]\nnotifications = true", "model = \"gpt-4\"\r\n\r\n[tui]\r\nnotifications = true\r\n",
                             "model = \"gpt-4\"\r\n# the end"}) {
        SCOPED_TRACE(live);
        fs::remove_all(home);
        write_file(home / "config.toml", live);
        auto r = apply();
        ASSERT_TRUE(r) << r.error().full();
        const std::string config = read_file(home / "config.toml");
        const std::string_view text(live);
        EXPECT_EQ(config.ends_with('\n'), text.ends_with('\n')) << config;
        if (text.find('\r') == std::string_view::npos) continue;
        for (std::size_t i = 0; i < config.size(); ++i) {
            if (config[i] != '\n') continue;
            ASSERT_EQ(config[i - 1], '\r') << "a bare line feed at " << i << " in\n" << config;
        }
    }
}

TEST_F(PelloryConfigFixture, InlineProviderIsReplacedAndModelsFallBack) {
    write_file(home / "config.toml",
               "model = \"gpt-4\"\nmodel_provider = \"x\"\nmodel_providers = { x = { name = \"X\", env_key = \"K\" } }\n");
    auto r = apply("https://relay.example/v1", "sk-test-0001", std::vector<std::string>{"gpt-6-astra"});
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_EQ(r->selected_model, "gpt-6-astra") << "not allowed: the first allowed slug";
    auto config = read_file(home / "config.toml");
    EXPECT_EQ(config.find("env_key"), std::string::npos) << config;
    EXPECT_NE(config.find("[model_providers.x]"), std::string::npos) << config;
}

TEST_F(PelloryConfigFixture, AuthFileMustBeAJsonObject) {
    write_file(home / "auth.json", "");
    EXPECT_EQ(apply().error().message(), "解析 Codex auth.json 失败");
    write_file(home / "auth.json", "[]");
    EXPECT_EQ(apply().error().message(), "Codex auth.json 必须是 JSON 对象");
    EXPECT_FALSE(fs::exists(home / "config.toml"));
    EXPECT_FALSE(fs::exists(home / "model-catalogs"));
    write_file(home / "config.toml", "model = \n");
    EXPECT_TRUE(apply().error().message().starts_with("config.toml TOML 解析失败："));
}

TEST_F(PelloryConfigFixture, ReadOnlyQuestions) {
    write_file(home / "config.toml",
               "model = \"gpt-6-astra\"\nmodel_provider = \"any\"\nmodel_catalog_json = \"model-catalogs/pellory.json\"\n"
               "[model_providers.any]\nname = \"  Pellory \"\nbase_url = \"https://x/v1\"\n"
               "experimental_bearer_token = \"sk-1\"\n");
    write_file(home / "model-catalogs/pellory.json", json::write_pretty(native_catalog::embedded_catalog()));
    write_file(home / "auth.json", R"({"OPENAI_API_KEY":" sk-1 ","auth_mode":"apikey"})");
    EXPECT_TRUE(pellory_configured_from_home(home)) << "the name is compared trimmed, under any id";
    EXPECT_TRUE(pellory_credentials_configured_from_home(home)) << "the auth key is trimmed for this test";
    EXPECT_FALSE(pellory_credentials_match_home(home, "sk-1")) << "but not for the match";

    write_file(home / "config.toml",
               "model = \"gpt-6-astra\" # mine\nmodel_provider = \"pellory\"\nmodel_catalog_json = 'model-catalogs/pellory.json'\n"
               "model_providers.pellory.base_url = \"https://x/v1\"\n");
    EXPECT_TRUE(pellory_configured_from_home(home)) << "values as TOML reads them: a literal string, a comment, dotted keys";

    write_file(home / "config.toml",
               "model = \"gpt-unknown\"\nmodel_provider = \"pellory\"\nmodel_catalog_json = \"model-catalogs/pellory.json\"\n"
               "[model_providers.pellory]\nbase_url = \"https://x/v1\"\n");
    EXPECT_FALSE(pellory_configured_from_home(home)) << "the catalog lacks the root model";
    EXPECT_FALSE(pellory_configured_from_home(dir.path() / "nothing"));
}

TEST_F(PelloryConfigFixture, LateFailuresLeaveTheLiveFilesAndRestoreTheCatalog) {
    const std::string config = "model = \"gpt-6-astra\"\n";
    write_file(home / "config.toml", config);
    // The catalog write cannot create its temporary file.
    std::optional<testsupport::WriteFault> fault;
    fault.emplace(testsupport::WriteFault::fail_named("pellory.json", tessalo::WriteStep::create_temp, EACCES));
    auto blocked = apply();
    fault.reset();
    ASSERT_FALSE(blocked) << "the catalog cannot be written";
    EXPECT_EQ(read_file(home / "config.toml"), config);
    EXPECT_FALSE(fs::exists(home / "auth.json"));
    EXPECT_TRUE(fs::exists(home / "backups")) << "the backup taken before the catalog write stays";
    fs::remove_all(home / "model-catalogs");

    // A broken curated-marketplace manifest makes the live writer refuse after the
    // catalog file was written: the catalog goes back to what it was (absent).
    write_file(home / ".tmp/plugins-remote/.agents/plugins/marketplace.json", "{broken");
    auto refused = apply();
    ASSERT_FALSE(refused);
    EXPECT_FALSE(fs::exists(home / "model-catalogs/pellory.json")) << refused.error().full();
    EXPECT_EQ(read_file(home / "config.toml"), config);
}
