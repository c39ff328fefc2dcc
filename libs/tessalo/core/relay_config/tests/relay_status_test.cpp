// Relay status of a Codex home: the login half from auth.json, the configuration half by a
// line scan of config.toml. Status reads never fail.

#include <gtest/gtest.h>

#include "tessalo/core/relay_config/relay_status.hpp"
#include "support/temp_home.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace {

using namespace relay_config;

std::string b64url(std::string_view in) {
    static constexpr char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (unsigned char c : in) {
        acc = (acc << 8) | c;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out.push_back(k[(acc >> bits) & 63]);
        }
    }
    if (bits > 0) out.push_back(k[(acc << (6 - bits)) & 63]);
    return out;
}

std::string jwt(std::string_view claims) { return "eyJhbGciOiJub25lIn0." + b64url(claims) + ".sig"; }

std::string auth_json(std::string_view mode, std::string_view tokens) {
    return std::string("{\"auth_mode\":\"") + std::string(mode) + "\",\"tokens\":" + std::string(tokens) + "}";
}

class RelayStatusTest : public ::testing::Test {
protected:
    testsupport::TempDir m_home;
    void write(const char* name, std::string_view text) { testsupport::write_file(m_home.path() / name, text); }
};

TEST_F(RelayStatusTest, LoginHalf) {
    struct Case {
        const char* name;
        std::string auth;
        bool authenticated;
        std::optional<std::string> label;
    };
    const std::string id_email = jwt(R"({"email":"  dev@example.com  "})");
    const std::string blank_email_named = jwt(R"({"email":" ","name":"Dev"})");
    const std::string access_profile = jwt(R"({"https://api.openai.com/profile":{"email":"p@example.com"}})");
    const Case cases[] = {
        {"refresh token only, mode in capitals", auth_json("ChatGPT", R"({"refresh_token":"r"})"), true, std::nullopt},
        {"api key mode", auth_json("apikey", R"({"id_token":")" + id_email + "\"}"), false, std::nullopt},
        {"id token e-mail trimmed", auth_json("chatgpt", R"({"id_token":")" + id_email + "\"}"), true,
         "dev@example.com"},
        {"blank e-mail falls through to the access token",
         auth_json("chatgpt", R"({"id_token":")" + blank_email_named + R"(","access_token":")" + access_profile + "\"}"),
         true, "p@example.com"},
        {"blank tokens", auth_json("chatgpt", R"({"access_token":"  "})"), false, std::nullopt},
        // Without a mode Codex reads a key as an API-key login, tokens or not.
        {"tokens alone, no mode", R"({"tokens":{"id_token":")" + id_email + "\"}}", true, "dev@example.com"},
        {"key and tokens, no mode", R"({"OPENAI_API_KEY":"sk-1","tokens":{"refresh_token":"r"}})", false, std::nullopt},
        {"key and tokens, null mode", R"({"auth_mode":null,"OPENAI_API_KEY":"sk-1","tokens":{"refresh_token":"r"}})",
         false, std::nullopt},
        {"blank key and tokens, no mode", R"({"OPENAI_API_KEY":"  ","tokens":{"refresh_token":"r"}})", true,
         std::nullopt},
        {"key and tokens, chatgpt mode", R"({"auth_mode":"chatgpt","OPENAI_API_KEY":"sk-1","tokens":{"refresh_token":"r"}})",
         true, std::nullopt},
        {"not json", "{", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write("auth.json", c.auth);
        auto s = chatgpt_auth_status_from_home(m_home.path());
        EXPECT_EQ(s.authenticated, c.authenticated);
        EXPECT_EQ(s.account_label, c.label);
        EXPECT_EQ(s.auth_source, c.authenticated ? utf8::lossy_path(m_home.path() / "auth.json") : "");
        EXPECT_EQ(s.message, c.authenticated ? k_chatgpt_login_found : k_chatgpt_login_missing);
    }
}

TEST_F(RelayStatusTest, ConfigurationHalfReadsWhatCodexReads) {
    struct Case {
        const char* name;
        std::string config;
        std::string auth;
        bool configured, requires_auth, bearer;
    };
    const std::string table = "[model_providers.custom]\nbase_url = \"https://x/v1\"\n";
    const std::string key = R"({"OPENAI_API_KEY":"sk"})";
    const Case cases[] = {
        {"bearer token", "model_provider = \"custom\"\n" + table +
                             "requires_openai_auth = true\nexperimental_bearer_token = \"t\"\n",
         "", true, true, true},
        {"key in auth.json", "model_provider = \"custom\"\n" + table +
                                 "requires_openai_auth = true\nexperimental_bearer_token = \"\"\n",
         key, true, true, false},
        {"quoted true is not true", "model_provider = \"custom\"\n" + table + "requires_openai_auth = \"true\"\n",
         key, false, false, false},
        {"a comment after the id", "model_provider = \"custom\"  # the relay I use now\n" + table +
                                       "requires_openai_auth = true # yes\n",
         key, true, true, false},
        {"a literal string id", "model_provider = 'custom'\n" + table + "requires_openai_auth = true\n", key, true,
         true, false},
        {"an id needing quotes",
         "model_provider = \"a.b\"\n[model_providers.\"a.b\"]\nbase_url = \"x\"\nrequires_openai_auth = true\n", key,
         true, true, false},
        {"dotted keys",
         "model_provider = \"pa\"\nmodel_providers.pa.base_url = \"https://x/v1\"\n"
         "model_providers.pa.requires_openai_auth = true\nmodel_providers.pa.experimental_bearer_token = \"t\"\n",
         "", true, true, true},
        {"inline", "model_provider = \"pa\"\nmodel_providers = { pa = { base_url = \"https://x/v1\", requires_openai_auth = true } }\n",
         key, true, true, false},
        {"[model_providers] with an inline entry",
         "model_provider = \"pa\"\n[model_providers]\npa = { base_url = \"https://x/v1\", requires_openai_auth = true }\n",
         key, true, true, false},
        {"a header with a trailing comment",
         "model_provider = \"pa\"\n[model_providers.pa] # my relay\nbase_url = \"https://x/v1\"\nrequires_openai_auth = true\n",
         key, true, true, false},
        {"a blank base_url", "model_provider = \"custom\"\n[model_providers.custom]\nbase_url = \" \"\nrequires_openai_auth = true\n",
         key, false, true, false},
        {"no key anywhere", "model_provider = \"custom\"\n" + table + "requires_openai_auth = true\n", "{}", false,
         true, false},
        {"a multi-line string is no table",
         "model_provider = \"custom\"\nnote = \"\"\"\n[model_providers.custom]\nbase_url = \"https://x/v1\"\n"
         "requires_openai_auth = true\n\"\"\"\n",
         key, false, false, false},
        {"a file that does not parse is no configuration", "model_provider = \"custom\"\n" + table +
                                       "requires_openai_auth = true\nexperimental_bearer_token = \"t\"\nbroken = [\n",
         "", false, false, false},
        {"another table's keys are not the provider's", "model_provider = \"custom\"\n" + table +
                                             "[other]\nrequires_openai_auth = true\n",
         "", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write("config.toml", c.config);
        write("auth.json", c.auth);
        auto s = relay_config_status_from_home(m_home.path());
        EXPECT_EQ(s.configured, c.configured);
        EXPECT_EQ(s.requires_openai_auth, c.requires_auth);
        EXPECT_EQ(s.has_bearer_token, c.bearer);
        EXPECT_EQ(s.config_path, utf8::lossy_path(m_home.path() / "config.toml"));
    }
}

TEST_F(RelayStatusTest, MissingOrUnreadableFilesGiveAFalseStatusNeverAnError) {
    std::filesystem::create_directories(m_home.path() / "config.toml");  // a folder where a file should be
    auto s = relay_status_from_home(m_home.path());
    EXPECT_FALSE(s.authenticated);
    EXPECT_FALSE(s.configured);
    EXPECT_EQ(json::write_compact(s.to_json()),
              "{\"authenticated\":false,\"authSource\":\"\",\"accountLabel\":null,\"configPath\":" +
                  json::write_compact(json::Value(utf8::lossy_path(m_home.path() / "config.toml"))) +
                  ",\"configured\":false,\"requiresOpenaiAuth\":false,\"hasBearerToken\":false}");
}

TEST(RelayStatusDefault, ReadsTheDefaultCodexHome) {
    testsupport::TempHome home;
    testsupport::write_file(home.codex_home() / "auth.json", R"({"auth_mode":"chatgpt","tokens":{"access_token":"a"}})");
    auto s = default_relay_status();
    EXPECT_TRUE(s.authenticated);
    EXPECT_EQ(s.config_path, utf8::lossy_path(home.codex_home() / "config.toml"));
}

TEST_F(RelayStatusTest, TokensHaveLoginSecret) {
    EXPECT_TRUE(tokens_have_login_secret(json::Value::parse(R"({"id_token":"x"})")));
    EXPECT_FALSE(tokens_have_login_secret(json::Value::parse(R"({"id_token":" ","access_token":1})")));
    EXPECT_FALSE(tokens_have_login_secret(json::Value::parse(R"(["x"])")));
}

}  // namespace
