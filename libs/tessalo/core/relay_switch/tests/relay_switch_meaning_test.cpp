// Pure-API relay writes on the shapes of config.toml people really have (a comment after a
// value, a provider table written by dotted keys or inline, a multi-line string that holds
// "key = value" lines, a comment above the next table): apply, A→B→A→B and clear, each result
// read back as Codex reads it.

#include "tessalo/core/relay_switch/relay_switch.hpp"
#include "tessalo/core/relay_switch/stored_settings.hpp"

#include <gtest/gtest.h>

#include "support/relay_profiles.hpp"
#include "support/temp_home.hpp"
#include "tessalo/core/relay_config/profile_apply.hpp"
#include "tessalo/core/toml_edit/toml_edit.hpp"

namespace {

namespace fs = std::filesystem;
using settings::BackendSettings;
using settings::RelayMode;
using settings::RelayProfile;
using testsupport::read_file;
using testsupport::write_file;

/// What Codex resolves from a config.toml: the model, the provider id, and that provider's
/// base URL (its table in any form).
struct Resolved {
    std::optional<std::string> model;
    std::optional<std::string> provider;
    std::optional<std::string> base_url;
    std::vector<std::string> providers;  ///< every id under model_providers
};

std::optional<Resolved> resolve(std::string_view text) {
    auto doc = toml_edit::Document::parse(text, true);
    if (!doc) return std::nullopt;
    Resolved r;
    auto root = doc->root();
    r.model = root.get_string("model");
    r.provider = root.get_string("model_provider");
    if (auto providers = root.table("model_providers")) {
        r.providers = providers->keys();
        if (r.provider)
            if (auto table = providers->table(*r.provider)) r.base_url = table->get_string("base_url");
    }
    return r;
}

// A pure-API profile: its provider `id`, model "m-<id>", relay https://<id>.example/v1.
const std::string k_relay_a = "https://pa.example/v1";
const std::string k_relay_b = "https://pb.example/v1";

std::string header_provider(const std::string& id) {
    return "model_provider = \"" + id + "\"\nmodel = \"m-" + id + "\"\n\n[model_providers." + id + "]\nname = \"" + id +
           "\"\nbase_url = \"https://" + id + ".example/v1\"\nwire_api = \"responses\"\nrequires_openai_auth = true\n";
}

struct Shape {
    const char* name;
    std::string live;
    std::string a;
    std::string b;
    std::vector<std::string> kept;         ///< the user's own bytes: in every text written
    std::vector<std::string> gone;         ///< provider ids no written text may hold
    std::vector<std::string> gone_at_end;  ///< provider ids the clear must take away
};

class RelayMeaning : public ::testing::Test {
protected:
    testsupport::TempDir m_dir;
    testsupport::TempHome m_state_home;
    fs::path home() const { return m_dir.path() / "codex"; }
    settings_store::SettingsStore store() const { return settings_store::SettingsStore(m_dir.path() / "state" / "settings.json"); }
    std::string config() const { return read_file(home() / "config.toml"); }

    static RelayProfile profile(const std::string& id, const std::string& text) {
        return testsupport::relay_profile(id == "pa" ? "a" : "b", RelayMode::pure_api, text,
                                          "{\"OPENAI_API_KEY\":\"key-" + id + "\"}");
    }

    // The file Codex would read now points at `id`'s relay with its model, holds every byte
    // of the user's own lines, and none of the providers that must go.
    void expect_live(const Shape& c, const std::string& id, const std::string& step) {
        SCOPED_TRACE(step);
        const std::string text = config();
        auto r = resolve(text);
        ASSERT_TRUE(r) << "Codex reads the file:\n" << text;
        EXPECT_EQ(r->model, "m-" + id) << text;
        EXPECT_EQ(r->provider, id) << text;
        EXPECT_EQ(r->base_url, "https://" + id + ".example/v1") << text;
        for (const auto& kept : c.kept) EXPECT_NE(text.find(kept), std::string::npos) << kept << " in\n" << text;
        for (const auto& gone : c.gone)
            EXPECT_EQ(std::count(r->providers.begin(), r->providers.end(), gone), 0) << gone << " in\n" << text;
    }
};

TEST_F(RelayMeaning, ApplySwitchAndClearReadValuesAsCodexDoes) {
    const std::string a = header_provider("pa");
    const std::string b = header_provider("pb");
    const std::string ml = "developer_instructions = \"\"\"\nbase_url = \"https://not-a-key.example\"\n"
                           "model_provider = \"not-a-key\"\n[model_providers.custom]\n\"\"\"\n";
    const std::string important = "\n# IMPORTANT: the top-level key is mcp_servers, not mcpServers.\n\n"
                                  "[mcp_servers.playwright]\ncommand = \"npx\"\n";
    const std::vector<Shape> shapes = {
        {"a comment after the user's model and the profiles' models",
         "model = \"gpt-5.2-codex\" # my default\napproval_policy = \"never\" # keep asking less\n",
         "model = \"m-pa\" # a's default\nmodel_provider = \"pa\"\n[model_providers.pa]\nbase_url = \"" + k_relay_a + "\"\n",
         "model = \"m-pb\"    # b's default\nmodel_provider = \"pb\"\n[model_providers.pb]\nbase_url = \"" + k_relay_b + "\"\n",
         {"approval_policy = \"never\" # keep asking less"},
         {},
         {}},
        {"a comment after model_provider in the live file and the profiles",
         "model_provider = \"myrelay\"  # the relay I use now\n[model_providers.myrelay]\nbase_url = \"https://mine.example/v1\"\n",
         "model_provider = \"pa\"  # the relay I use now\nmodel = \"m-pa\"\n[model_providers.pa]\nbase_url = \"" + k_relay_a +
             "\"\nrequires_openai_auth = true # needed\n",
         "model_provider = \"pb\" # b\nmodel = \"m-pb\"\n[model_providers.pb]\nbase_url = \"" + k_relay_b + "\"\n",
         {},
         {},
         {}},
        {"provider tables by dotted keys",
         "model_providers.mine.base_url = \"https://mine.example/v1\"\nmodel_providers.mine.name = \"mine\"\n"
         "\n# the user's own note\n[tui]\nnotifications = true\n",
         "model_provider = \"pa\"\nmodel = \"m-pa\"\nmodel_providers.pa.name = \"pa\"\nmodel_providers.pa.base_url = \"" + k_relay_a +
             "\"\nmodel_providers.pa.requires_openai_auth = true\n",
         "model_provider = \"pb\"\nmodel = \"m-pb\"\nmodel_providers.pb.base_url = \"" + k_relay_b + "\"\n",
         {"# the user's own note\n"},
         {},
         {}},
        {"provider tables inline",
         "model_providers = { mine = { name = \"mine\", base_url = \"https://mine.example/v1\" } }\n"
         "\n# the user's own note\n[tui]\nnotifications = true\n",
         "model_provider = \"pa\"\nmodel = \"m-pa\"\nmodel_providers = { pa = { name = \"pa\", base_url = \"" + k_relay_a +
             "\", requires_openai_auth = true } }\n",
         "model_provider = \"pb\"\nmodel = \"m-pb\"\nmodel_providers = { pb = { base_url = \"" + k_relay_b + "\" } }\n",
         {"# the user's own note\n"},
         {},
         {}},
        {"[model_providers] with inline entries, and a header with a trailing comment",
         "[model_providers]\nmine = { name = \"mine\", base_url = \"https://mine.example/v1\" } # mine\n"
         "\n# the user's own note\n[tui]\nnotifications = true\n",
         "model_provider = \"pa\"\nmodel = \"m-pa\"\n[model_providers]\npa = { name = \"pa\", base_url = \"" + k_relay_a + "\" }\n",
         "model_provider = \"pb\"\nmodel = \"m-pb\"\n[model_providers.pb] # my relay\nbase_url = \"" + k_relay_b + "\"\n",
         {"# the user's own note\n"},
         {},
         {}},
        {"a multi-line string holding base_url and model_provider lines", ml + "\n[features]\nweb_search_request = true\n",
         "model_provider = \"pa\"\nmodel = \"m-pa\"\nnote = \"\"\"\nmodel = \"not-the-model\"\n[model_providers.x]\n\"\"\"\n"
         "[profiles.work]\nmodel = \"o3\"\n[model_providers.pa]\nbase_url = \"" + k_relay_a + "\"\n",
         b, {ml}, {}, {}},
        {"the user's comment above the table after the cleared provider",
         "model_provider = \"custom\"\n\n[model_providers.custom]\nbase_url = \"https://x/v1\"\n" + important, a, b,
         {"# IMPORTANT: the top-level key is mcp_servers, not mcpServers.\n\n[mcp_servers.playwright]\n"},
         {},
         {"custom"}},
        {"inline model_providers with the legacy provider and others",
         "model_provider = \"custom\"\nmodel_providers = { custom = { base_url = \"https://x/v1\" }, Tessalo = { base_url = "
         "\"https://old/v1\" }, mine = { name = \"mine\", base_url = \"https://mine.example/v1\" } }\n",
         "model_provider = \"pa\"\nmodel = \"m-pa\"\nmodel_providers = { Tessalo = { name = \"old\", base_url = \"https://old/v1\" "
         "}, other = { base_url = \"https://other/v1\" }, pa = { base_url = \"" + k_relay_a + "\" } }\n",
         "model_provider = \"pb\"\nmodel = \"m-pb\"\nmodel_providers = { Tesselin = { base_url = \"https://old/v1\" }, pb = { "
         "base_url = \"" + k_relay_b + "\" } }\n",
         {},
         {"other", "Tesselin"},
         {"custom", "Tessalo"}},
    };
    for (const auto& c : shapes) {
        SCOPED_TRACE(c.name);
        // Each shape runs whole: a failed step ends only its own shape.
        [&] {
            fs::remove_all(home());
            fs::remove_all(m_dir.path() / "state");
            fs::remove_all(m_state_home.state_dir());
            write_file(home() / "config.toml", c.live);
            BackendSettings s;
            s.relay_profiles = {profile("pa", c.a), profile("pb", c.b)};

            auto applied = relay_config::apply_relay_profile_to_home(home(), s.relay_profiles[0], "");
            ASSERT_TRUE(applied) << applied.error().full();
            EXPECT_TRUE(relay_config::check_profile_written(s.relay_profiles[0], *applied)) << "apply is not refused:\n" << config();
            expect_live(c, "pa", "apply A");

            std::string from = "a";
            for (const std::string to : {"b", "a", "b"}) {
                s.active_relay_id = to;
                auto r = relay_switch::switch_relay_profile_in_home(store(), home(), s, from);
                ASSERT_TRUE(r) << "switch to " << to << ": " << r.error().full() << "\nlive:\n" << config();
                s = r->settings;
                expect_live(c, to == "a" ? "pa" : "pb", "switch to " + to);
                from = to;
            }

            auto cleared = relay_config::clear_relay_config_to_home(home(), std::nullopt);
            ASSERT_TRUE(cleared) << cleared.error().full();
            const std::string text = config();
            auto r = resolve(text);
            ASSERT_TRUE(r) << "Codex reads the cleared file:\n" << text;
            EXPECT_EQ(r->provider, std::nullopt) << text;
            for (const auto& kept : c.kept) EXPECT_NE(text.find(kept), std::string::npos) << kept << " after the clear:\n" << text;
            for (const auto& gone : c.gone_at_end)
                EXPECT_EQ(std::count(r->providers.begin(), r->providers.end(), gone), 0) << gone << " after the clear:\n" << text;
        }();
    }
}

// The clear alone, on a file the manager never wrote: what it removes goes in any form, and
// every other byte stays.
TEST_F(RelayMeaning, ClearRemovesItemsNotLines) {
    struct Case {
        const char* name;
        std::string live;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"a multi-line string keeps its lines",
         "model_provider = \"custom\"\ndeveloper_instructions = \"\"\"\nbase_url = \"https://keep\"\nmodel_provider = \"keep\"\n"
         "OPENAI_API_KEY = \"keep\"\n\"\"\"\nbase_url = \"https://x\"\n",
         "developer_instructions = \"\"\"\nbase_url = \"https://keep\"\nmodel_provider = \"keep\"\nOPENAI_API_KEY = \"keep\"\n\"\"\"\n"},
        {"the comment above the next table stays with it, blank lines and all",
         "model_provider = \"custom\" # mine\n\n[model_providers.custom]\nbase_url = \"https://x/v1\"\n\n"
         "# IMPORTANT: the top-level key is mcp_servers, not mcpServers.\n\n[mcp_servers.playwright]\ncommand = \"npx\"\n",
         "# IMPORTANT: the top-level key is mcp_servers, not mcpServers.\n\n[mcp_servers.playwright]\ncommand = \"npx\"\n"},
        {"the file's banner above a removed root key stays",
         "# Codex configuration (edited by hand)\nmodel_provider = \"custom\"\nmodel = \"m\"\n",
         "# Codex configuration (edited by hand)\nmodel = \"m\"\n"},
        {"dotted provider keys and root keys",
         "model_providers.custom.base_url = \"https://x/v1\"\nmodel_providers.mine.base_url = \"https://m/v1\"\n"
         "model_catalog_json = \"c.json\" # catalog\nmodel = \"m\"\n",
         "model_providers.mine.base_url = \"https://m/v1\"\nmodel = \"m\"\n"},
        {"an inline model_providers keeps only the user's providers",
         "model = \"m\"\nmodel_providers = { custom = { base_url = \"https://x/v1\" }, Tessalo = { base_url = \"https://t\" }, "
         "mine = { base_url = \"https://m/v1\" } } # all mine\n",
         "model = \"m\"\nmodel_providers = { mine = { base_url = \"https://m/v1\" } } # all mine\n"},
        {"[model_providers] with inline entries",
         "[model_providers]\nTesselin = { base_url = \"https://t\" }\ncustom = { base_url = \"https://x/v1\" }\n", "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home());
        write_file(home() / "config.toml", c.live);
        auto r = relay_config::clear_relay_config_to_home(home(), std::nullopt);
        ASSERT_TRUE(r) << r.error().full();
        EXPECT_EQ(config(), c.want);
    }
    // A file that does not parse is refused, as every write of one is, and left as it is.
    fs::remove_all(home());
    write_file(home() / "config.toml", "model_provider = \"custom\"\nbroken = [\n");
    EXPECT_FALSE(relay_config::clear_relay_config_to_home(home(), std::nullopt));
    EXPECT_EQ(config(), "model_provider = \"custom\"\nbroken = [\n");
}

// Storing the settings strips the shared text from the profiles that use it: by the document,
// so a multi-line string whose lines look like the shared keys or tables keeps them.
TEST(RelayMeaningStore, SharedStripLeavesMultiLineStringsWhole) {
    const std::string note = "developer_instructions = \"\"\"\nmodel_reasoning_effort = \"high\"\n[tui]\n"
                             "notifications = true\n\"\"\"\n";
    BackendSettings s;
    s.relay_common_config_contents = "model_reasoning_effort = \"high\"\n\n[tui]\nnotifications = true\n";
    auto p = testsupport::relay_profile("a", RelayMode::mixed_api,
                                        "model_reasoning_effort = \"high\"\n" + note + header_provider("pa"), "");
    p.use_common_config = true;
    s.relay_profiles = {p};
    const auto stored = relay_switch::normalize_settings_before_save(s);
    const std::string& text = stored.relay_profiles.at(0).config_contents;
    EXPECT_NE(text.find(note), std::string::npos) << text;
    auto r = resolve(text);
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(r->base_url, k_relay_a) << text;
    EXPECT_EQ(text.find("model_reasoning_effort = \"high\"\ndeveloper"), std::string::npos) << "the shared root key goes:\n" << text;
}

}  // namespace
