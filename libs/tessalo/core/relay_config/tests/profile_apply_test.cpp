// Profile apply, clear and the pure-API write into a Codex home.

#include "tessalo/core/relay_config/profile_apply.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using namespace relay_config;
using settings::RelayMode;
using settings::RelayProfile;
using testsupport::read_file;
using testsupport::write_file;

class ProfileApplyTest : public ::testing::Test {
protected:
    testsupport::TempDir m_dir;
    testsupport::TempHome m_state_home;  // the manager's state folder (bases, journals) stays private
    fs::path home() const { return m_dir.path() / "codex"; }
    fs::path config() const { return home() / "config.toml"; }
    fs::path auth() const { return home() / "auth.json"; }
    static RelayProfile profile(RelayMode mode) {
        RelayProfile p;
        p.id = "p";
        p.name = "P";
        p.relay_mode = mode;
        p.use_common_config = false;
        return p;
    }
    static struct timespec mtime(const fs::path& p) {
        struct stat st {};
        ::stat(p.c_str(), &st);
        return st.st_mtim;
    }
};

TEST_F(ProfileApplyTest, ClearCases) {
    const std::string tokens = R"({"auth_mode":"chatgpt","OPENAI_API_KEY":"sk","tokens":{"refresh_token":"r"},"last":1})";
    struct Case {
        const char* name;
        std::optional<std::string> live_config;
        std::optional<std::string> live_auth;
        std::optional<std::string> given_auth;
        std::string expected_config;
        std::optional<std::string> expected_auth;
    } cases[] = {
        {"key and tokens: the key goes, its place taken by the last member, no final line feed",
         "model_provider = \"custom\"\nmodel = \"m\"\n[model_providers.custom]\nbase_url = \"https://x\"\n", tokens,
         std::nullopt, "model = \"m\"\n",
         "{\n  \"auth_mode\": \"chatgpt\",\n  \"last\": 1,\n  \"tokens\": {\n    \"refresh_token\": \"r\"\n  }\n}"},
        {"no auth.json: none is made; the provider's sub-table goes with it",
         "base_url = \"x\"\n[model_providers.custom.extra]\nk = 1\n[t]\nbase_url = \"y\"\n", std::nullopt,
         std::nullopt, "[t]\nbase_url = \"y\"\n", std::nullopt},
        {"a given auth text replaces auth.json verbatim", "", tokens, std::string(" {\"auth_mode\":\"chatgpt\"} "), "",
         std::string(" {\"auth_mode\":\"chatgpt\"} ")},
        {"CRLF lines keep their endings and the byte-order mark stays",
         "\xEF\xBB\xBFmodel_provider = \"custom\"\r\n# mine\r\nmodel = \"m\"\r\n[model_providers.Tessalo]\r\nx = 1\r\n"
         "[projects.\"/w\"]\r\ntrust_level = \"trusted\"\r\n",
         std::nullopt, std::nullopt,
         "\xEF\xBB\xBF# mine\r\nmodel = \"m\"\r\n[projects.\"/w\"]\r\ntrust_level = \"trusted\"\r\n", std::nullopt},
    };
    for (const auto& c : cases) {
        fs::remove_all(home());
        if (c.live_config) write_file(config(), *c.live_config);
        if (c.live_auth) write_file(auth(), *c.live_auth);
        std::optional<std::string_view> given;
        if (c.given_auth) given = *c.given_auth;
        auto r = clear_relay_config_to_home(home(), given);
        ASSERT_TRUE(r) << c.name << ": " << r.error().full();
        EXPECT_EQ(read_file(config()), c.expected_config) << c.name;
        if (c.expected_auth) EXPECT_EQ(read_file(auth()), *c.expected_auth) << c.name;
        else EXPECT_FALSE(fs::exists(auth())) << c.name;
        EXPECT_FALSE(r->configured) << c.name;
    }
}

TEST_F(ProfileApplyTest, ClearLeavesAKeylessAuthFileUntouched) {
    write_file(config(), "model_provider = \"custom\"\n");
    write_file(auth(), "{\"auth_mode\":\"chatgpt\",\"tokens\":{\"refresh_token\":\"r\"}}");
    const auto before = mtime(auth());
    ::usleep(20000);
    auto r = clear_relay_config_to_home(home(), std::nullopt);
    ASSERT_TRUE(r) << r.error().full();
    const auto after = mtime(auth());
    EXPECT_TRUE(before.tv_sec == after.tv_sec && before.tv_nsec == after.tv_nsec) << "auth.json must not be rewritten";
    EXPECT_EQ(read_file(auth()), "{\"auth_mode\":\"chatgpt\",\"tokens\":{\"refresh_token\":\"r\"}}");
}

TEST_F(ProfileApplyTest, PureApiWrite) {
    EXPECT_EQ(apply_pure_api_config_to_home(home(), "  ", "k", true, 57321).error().message(),
              "中转 Base URL 不能为空")
        << "checked even when the proxy address would be used";
    EXPECT_EQ(apply_pure_api_config_to_home(home(), "https://x", " ", false, 57321).error().message(),
              "中转 Key 不能为空");
    EXPECT_FALSE(fs::exists(home()));

    write_file(config(), "model = \"old\"\n[desktop]\nlocale = \"zh-CN\"\n");
    auto r = apply_pure_api_config_to_home(home(), " https://x/v1 ", " sk ", true, 57321);
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_TRUE(r->configured);
    EXPECT_TRUE(r->backup_path.has_value());
    EXPECT_EQ(read_file(config()),
              "model_provider = \"custom\"\n\n[model_providers.custom]\nname = \"custom\"\nwire_api = \"responses\"\n"
              "requires_openai_auth = true\nbase_url = \"http://127.0.0.1:57321/v1\"\nexperimental_bearer_token = \"sk\"\n"
              "\n[desktop]\nlocale = \"zh-CN\"\n")
        << "a fresh configuration; only Codex's own desktop state is carried over";
    EXPECT_EQ(read_file(auth()), "{\n  \"OPENAI_API_KEY\": \"sk\"\n}");
}

TEST_F(ProfileApplyTest, ContextLimits) {
    struct Case {
        const char* window;
        const char* limit;
        const char* expected;  // the text, or the error
        bool ok;
    } cases[] = {
        {"400000", "", "model = \"m\"\nmodel_context_window = 400000\n", true},
        {"", "+90000", "model = \"m\"\nmodel_auto_compact_token_limit = 90000\n", true},
        {"", "", "model = \"m\"\n", true},
        {"abc", "", "上下文大小必须是正整数", false},
        {"0", "", "上下文大小必须大于 0", false},
        {"1", "0", "压缩上下文大小必须大于 0", false},
    };
    for (const auto& c : cases) {
        auto r = apply_context_limits_to_config("model = \"m\"\n", c.window, c.limit);
        if (c.ok) {
            ASSERT_TRUE(r) << c.window << "/" << c.limit << ": " << r.error().full();
            EXPECT_EQ(*r, c.expected);
        } else {
            ASSERT_FALSE(r) << c.window << "/" << c.limit;
            EXPECT_EQ(r.error().message(), c.expected);
        }
    }
}

TEST_F(ProfileApplyTest, ApplyChoosesAuthByModeAndKeepsLiveState) {
    write_file(config(),
               "model = \"live\"\n[mcp_servers.mine]\ncommand = \"x\"\n[mcp_servers.managed]\ncommand = \"old\"\n"
               "[projects.\"/w\"]\ntrust_level = \"trusted\"\n");
    write_file(auth(), R"({"OPENAI_API_KEY":"sk-live","tokens":{"refresh_token":"r"}})");

    auto mixed = profile(RelayMode::mixed_api);
    mixed.config_contents = "model_provider = \"openai\"\n[projects.\"/w\"]\ntrust_level = \"untrusted\"\n";
    mixed.upstream_base_url = "https://u";
    mixed.base_url = "https://legacy/v1";
    mixed.api_key = "sk-legacy";
    mixed.use_common_config = true;
    auto r = apply_relay_profile_to_home(home(), mixed,
                                         "[mcp_servers.managed]\ncommand = \"new\"\n[mcp_servers.off]\nenabled = false\n");
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_EQ(read_file(config()),
              "model_provider = \"custom\"\n[mcp_servers.mine]\ncommand = \"x\"\n[mcp_servers.managed]\ncommand = \"new\"\n"
              "[projects.\"/w\"]\ntrust_level = \"trusted\"\n\n"
              "[model_providers.custom]\nname = \"custom\"\nwire_api = \"responses\"\nrequires_openai_auth = true\n"
              "base_url = \"https://legacy/v1\"\nexperimental_bearer_token = \"sk-legacy\"\n")
        << "reserved id replaced, the live trust decision kept, the shared entry written in its place, the user's "
           "entry kept in its place, the live order kept";
    EXPECT_EQ(read_file(auth()), "{\n  \"tokens\": {\n    \"refresh_token\": \"r\"\n  }\n}\n")
        << "no mode but pure API writes an OPENAI_API_KEY";

    auto pure = profile(RelayMode::pure_api);
    pure.config_contents = "[model_providers.custom]\nbase_url = \"https://p\"\nexperimental_bearer_token = \"t\"\n";
    pure.auth_contents = "{\"OPENAI_API_KEY\":\"sk-p\"}";
    r = apply_relay_profile_to_home(home(), pure, "");
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_EQ(read_file(auth()), "{\"OPENAI_API_KEY\":\"sk-p\"}") << "pure API: authContents verbatim";
    EXPECT_EQ(read_file(config()).find("experimental_bearer_token"), std::string::npos);
    EXPECT_TRUE(r->configured);

    auto blank = profile(RelayMode::mixed_api);
    blank.context_window = "zero";
    blank.config_contents = "model = \"m\"\n";
    auto before = read_file(config());
    r = apply_relay_profile_to_home(home(), blank, "");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "上下文大小必须是正整数");
    EXPECT_EQ(read_file(config()), before) << "a failed apply writes nothing";
}

}  // namespace

namespace {

// Real-world shaped config.toml files through A, B, A again and a clear: the user's entries,
// comments, order, quoting, empty tables, line endings and byte-order mark stay as written;
// only the manager's entries (provider configuration, shared entries) change.
TEST_F(ProfileApplyTest, RealWorldShapesKeepTheUsersEntriesAcrossSwitches) {
    const std::string shared = "hide_agent_reasoning = true\n\n[mcp_servers.shared]\ncommand = \"shared\"\n";
    auto a = profile(RelayMode::mixed_api);
    a.config_contents = "model_provider = \"a\"\nmodel = \"m-a\"\n\n[model_providers.a]\nname = \"a\"\n"
                        "base_url = \"https://a/v1\"\nexperimental_bearer_token = \"sk-a\"\n";
    a.use_common_config = true;
    auto b = profile(RelayMode::mixed_api);
    b.config_contents = "model_provider = \"b\"\nmodel = \"m-b\"\n\n[model_providers.b]\nbase_url = \"https://b/v1\"\n"
                        "experimental_bearer_token = \"sk-b\"\n";
    b.context_window = "400000";
    struct Case {
        const char* name;
        std::string live;
        std::string while_b;  // config.toml while B is live
        bool crlf_bom = false;  // both texts are written with CRLF and a byte-order mark
    };
    const std::vector<Case> cases = {
        {"CRLF with a byte-order mark, an empty table, a quoted server name, a comment beside a header",
         "# Codex settings, by hand\n\nsandbox_mode = \"read-only\"\napproval_policy = \"on-request\"\n"
         "notify = [\"notify-send\", \"Codex\"]\n\n# ---- UI ----\n[tui]\nnotifications = true\n\n"
         "[features]\n\n[profiles.work]\nmodel = \"o3\"\n\n[mcp_servers.\"shadcn-ui\"]  # components\n"
         "command = \"npx\"\nargs = [\"shadcn@latest\", \"mcp\"]\n\n[projects.\"/home/me/w\"]\ntrust_level = \"trusted\"\n",
         "# Codex settings, by hand\n\nmodel_provider = \"b\"\nmodel = \"m-b\"\nmodel_context_window = 400000\n"
         "sandbox_mode = \"read-only\"\napproval_policy = \"on-request\"\nnotify = [\"notify-send\", \"Codex\"]\n"
         "\n[model_providers.b]\nbase_url = \"https://b/v1\"\nexperimental_bearer_token = \"sk-b\"\nname = \"b\"\n"
         "wire_api = \"responses\"\nrequires_openai_auth = true\n\n# ---- UI ----\n[tui]\nnotifications = true\n"
         "\n[features]\n\n[profiles.work]\nmodel = \"o3\"\n\n[mcp_servers.\"shadcn-ui\"]  # components\n"
         "command = \"npx\"\nargs = [\"shadcn@latest\", \"mcp\"]\n\n[projects.\"/home/me/w\"]\ntrust_level = \"trusted\"\n",
         true},
        {"inline tables and a dotted root key",
         "model_reasoning_effort = \"high\"\nshell_environment_policy = { inherit = \"core\", exclude = [\"AWS_*\"] }\n"
         "tui = { notifications = [\"agent-turn-complete\"] }\nfeatures.web_search_request = true\n\n"
         "[mcp_servers]\ndocs = { command = \"docs\", args = [\"--stdio\"] }\n",
         "model_provider = \"b\"\nmodel = \"m-b\"\nmodel_context_window = 400000\nmodel_reasoning_effort = \"high\"\n"
         "shell_environment_policy = { inherit = \"core\", exclude = [\"AWS_*\"] }\ntui = { notifications = [\"agent-turn-complete\"] }\n"
         "features.web_search_request = true\n\n[model_providers.b]\nbase_url = \"https://b/v1\"\nexperimental_bearer_token = \"sk-b\"\n"
         "name = \"b\"\nwire_api = \"responses\"\nrequires_openai_auth = true\n\n[mcp_servers]\ndocs = { command = \"docs\", args = [\"--stdio\"] }\n"},
        {"comment banners above and beside tables, a closing comment",
         "# =========================\n# My Codex configuration\n# =========================\n\n"
         "approval_policy = \"never\"  # I trust it\n\n# ===== Projects =====\n\n[projects.'/home/me/a']\n"
         "trust_level = \"trusted\"\n\n# ===== MCP servers =====\n\n# search\n[mcp_servers.search]   # fast one\n"
         "command = \"search\"\n\n[plugins.\"github@openai-curated\"]\nenabled = true\n\n# end of file\n",
         "# =========================\n# My Codex configuration\n# =========================\n\nmodel_provider = \"b\"\n"
         "model = \"m-b\"\nmodel_context_window = 400000\napproval_policy = \"never\"  # I trust it\n"
         "\n[model_providers.b]\nbase_url = \"https://b/v1\"\nexperimental_bearer_token = \"sk-b\"\nname = \"b\"\n"
         "wire_api = \"responses\"\nrequires_openai_auth = true\n\n# ===== Projects =====\n\n[projects.'/home/me/a']\n"
         "trust_level = \"trusted\"\n\n# ===== MCP servers =====\n\n# search\n[mcp_servers.search]   # fast one\n"
         "command = \"search\"\n\n[plugins.\"github@openai-curated\"]\nenabled = true\n\n# end of file\n"},
    };
    auto form = [](const std::string& text, bool crlf_bom) {
        if (!crlf_bom) return text;
        std::string out = "\xEF\xBB\xBF";
        for (char ch : text) out += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
        return out;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home());
        fs::remove_all(m_state_home.state_dir());
        const std::string live = form(c.live, c.crlf_bom);
        write_file(config(), live);
        ASSERT_TRUE(apply_relay_profile_to_home(home(), a, shared));
        const std::string with_a = read_file(config());
        ASSERT_TRUE(apply_relay_profile_to_home(home(), b, shared));
        EXPECT_EQ(read_file(config()), form(c.while_b, c.crlf_bom))
            << "B's provider and model replace A's at their place, the shared entries B does not use leave, and "
               "everything the user wrote stays as written";
        ASSERT_TRUE(apply_relay_profile_to_home(home(), a, shared));
        EXPECT_EQ(read_file(config()), with_a) << "back to A gives what the first apply of A gave";
        ASSERT_TRUE(clear_relay_config_to_home(home(), std::nullopt));
        const std::string cleared = read_file(config());
        for (std::size_t at = 0, end; at < live.size(); at = end + 1) {
            end = std::min(live.find('\n', at), live.size());
            EXPECT_NE(cleared.find(live.substr(at, end - at)), std::string::npos)
                << "a line of the user's stays after the clear: " << live.substr(at, end - at);
        }
    }
}

}  // namespace
