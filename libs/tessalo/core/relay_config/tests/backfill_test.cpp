// Back-fill of a profile from the live files.

#include "tessalo/core/relay_config/backfill.hpp"

#include <gtest/gtest.h>

#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using namespace relay_config;
using settings::RelayMode;
using settings::RelayProfile;
using testsupport::write_file;

class BackfillTest : public ::testing::Test {
protected:
    testsupport::TempDir m_dir;
    fs::path home() const { return m_dir.path() / "codex"; }
    RelayProfile fill(RelayProfile p, std::string_view shared = "") {
        auto r = backfill_relay_profile_from_home_with_common(home(), p, shared);
        EXPECT_TRUE(r) << r.error().full();
        return p;
    }
    static RelayProfile profile(RelayMode mode, std::string config = "", std::string auth = "") {
        RelayProfile p;
        p.id = "p";
        p.name = "P";
        p.relay_mode = mode;
        p.use_common_config = false;
        p.config_contents = std::move(config);
        p.auth_contents = std::move(auth);
        return p;
    }
};

const char* k_pure_api_live =
    "model_provider = \"custom\"\nmodel = \"m\"\n[model_providers.custom]\nname = \"custom\"\nbase_url = \"https://x\"\n"
    "[profiles.fast]\nmodel_provider = \"custom\"\n";

TEST_F(BackfillTest, ProviderIdOfThePureApiWriteGetsTheProfilesName) {
    write_file(home() / "config.toml", k_pure_api_live);
    write_file(home() / "auth.json", "{\"OPENAI_API_KEY\":\"sk\"}");
    auto p = fill(profile(RelayMode::mixed_api, "model_provider = \"x\"\n[model_providers.x]\nbase_url = \"https://old\"\n"));
    EXPECT_EQ(p.config_contents,
              "model_provider = \"x\"\nmodel = \"m\"\n[model_providers.x]\nname = \"custom\"\nbase_url = \"https://x\"\n"
              "[profiles.fast]\nmodel_provider = \"x\"\n");
    EXPECT_EQ(p.relay_mode, RelayMode::pure_api) << "auth.json holds a key";
    EXPECT_EQ(p.model, "m");

    for (const char* old : {"model_provider = \"custom\"\n[model_providers.custom]\n", "model_provider = \"x\"\n"}) {
        auto kept = fill(profile(RelayMode::mixed_api, old));
        EXPECT_EQ(kept.config_contents, k_pure_api_live) << old;
    }
}

TEST_F(BackfillTest, MissingFilesAndBearerTokens) {
    auto empty = fill(profile(RelayMode::mixed_api, "a = 1\n", "{\"x\":1}"));
    EXPECT_EQ(empty.config_contents, "\n");
    EXPECT_EQ(empty.auth_contents, "");

    write_file(home() / "config.toml",
               "model_provider = \"c\"\nmodel_context_window = 400000\nmodel_auto_compact_token_limit = 0\n"
               "[model_providers.c]\nbase_url = \"https://c\"\nexperimental_bearer_token = \"tok\"\n");
    auto moved = fill(profile(RelayMode::aggregate, "", "{\"tokens\":{},\"OPENAI_API_KEY\":\"\"}"));
    EXPECT_EQ(moved.auth_contents, "{\n  \"tokens\": {},\n  \"OPENAI_API_KEY\": \"tok\"\n}")
        << "from the old auth text, the key keeping its place";
    EXPECT_EQ(moved.config_contents.find("experimental_bearer_token"), std::string::npos);
    EXPECT_EQ(moved.api_key, "tok");
    EXPECT_EQ(moved.relay_mode, RelayMode::pure_api);
    EXPECT_EQ(moved.context_window, "400000");
    EXPECT_EQ(moved.auto_compact_limit, "") << "zero is no limit";

    write_file(home() / "auth.json", "{\"OPENAI_API_KEY\":\"sk\"}");
    auto both = fill(profile(RelayMode::mixed_api));
    EXPECT_EQ(both.config_contents.find("experimental_bearer_token"), std::string::npos);
    EXPECT_EQ(both.auth_contents, "{\"OPENAI_API_KEY\":\"sk\"}");

    auto official = fill(profile(RelayMode::official));
    EXPECT_EQ(official.relay_mode, RelayMode::official);
    EXPECT_FALSE(official.official_mix_api_key) << "an official profile keeps its mode whatever the live files hold";
}

TEST_F(BackfillTest, SharedEntriesAreStrippedAndTheFileFormStays) {
    write_file(home() / "config.toml",
               "\xEF\xBB\xBFmodel = \"m\"\r\n[mcp_servers.shared]\r\ncommand = \"s\"\r\n[mcp_servers.mine]\r\ncommand = \"x\"\r\n");
    auto p = profile(RelayMode::mixed_api);
    p.use_common_config = true;
    p = fill(p, "[mcp_servers.shared]\ncommand = \"s\"\n");
    EXPECT_EQ(p.config_contents, "\xEF\xBB\xBFmodel = \"m\"\r\n[mcp_servers.mine]\r\ncommand = \"x\"\r\n")
        << "the shared entry is not copied; the CRLF lines and the mark stay";
}

}  // namespace
