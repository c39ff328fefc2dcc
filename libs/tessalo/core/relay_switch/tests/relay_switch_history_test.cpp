// Histories of one Codex home through switches and applies, as people make them: the user or
// Codex changes config.toml under one profile, the switch away back-fills it, and the value is
// set back, removed or changed again later, under this profile or the other. Whoever changed
// an entry last, their change is what every later step shows. And a cycle of switches writes
// the same bytes each time round: nothing the user wrote is copied again.

#include "tessalo/core/relay_switch/relay_switch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "support/relay_profiles.hpp"
#include "support/temp_home.hpp"
#include "tessalo/core/relay_config/live_commit.hpp"
#include "tessalo/core/relay_config/profile_apply.hpp"
#include "tessalo/core/toml_edit/toml_edit.hpp"

namespace {

namespace fs = std::filesystem;
using settings::BackendSettings;
using settings::RelayMode;
using settings::RelayProfile;
using testsupport::read_file;
using testsupport::write_file;

std::string provider(const std::string& id) {
    return "model_provider = \"" + id + "\"\nmodel = \"m-" + id + "\"\n\n[model_providers." + id + "]\nname = \"" + id +
           "\"\nbase_url = \"https://" + id + ".example/v1\"\nwire_api = \"responses\"\nrequires_openai_auth = true\n";
}

RelayProfile make_profile(const std::string& id, RelayMode mode, const std::string& extra) {
    const std::string auth = mode == RelayMode::pure_api
                                 ? "{\"OPENAI_API_KEY\":\"key-" + id + "\"}"
                                 : "{\"auth_mode\":\"chatgpt\",\"tokens\":{\"refresh_token\":\"token-" + id + "\"}}";
    // The extra root keys go above the provider, its tables after it.
    const auto tables = extra.starts_with('[') ? 0 : extra.find("\n[");
    const std::string root = tables == std::string::npos ? extra : extra.substr(0, tables);
    const std::string rest = tables == std::string::npos ? std::string() : extra.substr(tables);
    return testsupport::relay_profile(id, mode, root + provider(id) + rest, auth);
}

std::string crlf(const std::string& text) {
    std::string out;
    for (char ch : text) out += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    return out;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (line.ends_with('\r')) line.pop_back();
        out.push_back(std::move(line));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

std::vector<std::string> comment_lines(const std::string& text) {
    std::vector<std::string> out;
    for (auto& line : lines_of(text))
        if (line.starts_with('#') && std::find(out.begin(), out.end(), line) == out.end()) out.push_back(line);
    return out;
}

long count_lines(const std::string& text, const std::string& line) {
    const auto lines = lines_of(text);
    return std::count(lines.begin(), lines.end(), line);
}

class RelayHistory : public ::testing::Test {
protected:
    testsupport::TempDir m_dir;
    testsupport::TempHome m_state_home;
    BackendSettings m_settings;

    fs::path home() const { return m_dir.path() / "codex"; }
    settings_store::SettingsStore store() const { return settings_store::SettingsStore(m_dir.path() / "state" / "settings.json"); }
    std::string config() const { return read_file(home() / "config.toml"); }

    void reset(const std::string& live, RelayMode mode, const std::string& extra_a, const std::string& extra_b) {
        fs::remove_all(home());
        fs::remove_all(m_dir.path() / "state");
        fs::remove_all(m_state_home.state_dir());
        write_file(home() / "config.toml", live);
        m_settings = BackendSettings();
        m_settings.relay_profiles = {make_profile("a", mode, extra_a), make_profile("b", mode, extra_b)};
        m_settings.active_relay_id = "a";
    }

    RelayProfile& profile(const std::string& id) {
        for (auto& p : m_settings.relay_profiles)
            if (p.id == id) return p;
        throw std::logic_error("no profile " + id);
    }

    // What the apply command does: the active profile's write, recorded as its own pair.
    void apply() {
        relay_config::LiveBaseProfile written_for(home(), m_settings.active_relay_id);
        auto r = relay_config::apply_relay_profile_to_home(home(), profile(m_settings.active_relay_id), "");
        ASSERT_TRUE(r) << r.error().full() << "\n" << config();
        ASSERT_TRUE(relay_config::check_profile_written(profile(m_settings.active_relay_id), *r)) << config();
    }

    void switch_to(const std::string& to) {
        const std::string from = m_settings.active_relay_id;
        m_settings.active_relay_id = to;
        auto r = relay_switch::switch_relay_profile_in_home(store(), home(), m_settings, from);
        ASSERT_TRUE(r) << "switch to " << to << ": " << r.error().full() << "\n" << config();
        m_settings = r->settings;
    }

    void clear() {
        auto r = relay_config::clear_relay_config_to_home(home(), std::nullopt);
        ASSERT_TRUE(r) << r.error().full();
    }

    // An edit of config.toml by the user or Codex: `value` set at `path` (a TOML value text,
    // or a table text for a table), or the key removed when none.
    void edit(const std::vector<std::string>& path, const std::optional<std::string>& value) {
        auto doc = toml_edit::Document::parse(config());
        ASSERT_TRUE(doc) << config();
        toml_edit::TableRef t = doc->root();
        for (std::size_t i = 0; i + 1 < path.size(); ++i) {
            auto sub = t.table_mut_or_insert(path[i]);
            ASSERT_TRUE(sub);
            t = *sub;
        }
        if (!value) {
            (void)t.remove(path.back());
        } else if (value->starts_with("[table]")) {
            auto sub = toml_edit::Document::parse(value->substr(7));
            ASSERT_TRUE(sub);
            ASSERT_TRUE(t.insert(path.back(), toml_edit::Item::from_table(std::move(*sub))));
        } else {
            auto v = toml_edit::Value::parse(*value);
            ASSERT_TRUE(v) << *value;
            t.set(path.back(), *v);
        }
        write_file(home() / "config.toml", doc->render());
    }

    // What the live file holds at `path`: a value's TOML text, "table" for a table, none when
    // absent.
    std::optional<std::string> live_at(const std::vector<std::string>& path) {
        auto doc = toml_edit::Document::parse(config());
        if (!doc) return "(does not parse)";
        const toml_edit::Data data = toml_edit::data_of(*doc);
        const toml_edit::Data* d = &data;
        for (const auto& key : path) {
            d = d->find(key);
            if (!d) return std::nullopt;
        }
        if (d->kind == toml_edit::Data::Kind::Value) return d->value.to_toml();
        return "table";
    }
};

// One step of a history and what the live file holds at the case's key afterwards.
struct Step {
    enum Kind { apply, to_a, to_b, user_set, user_remove, settings_edit, clear, forget_record } kind;
    std::optional<std::string> value;  ///< user_set: the value; settings_edit: profile a's extra text
    std::optional<std::string> want;   ///< at the key after the step
};

struct History {
    const char* name;
    std::vector<std::string> key;
    std::string extra_a;  ///< profile a's text besides its provider
    std::string extra_b;
    std::vector<Step> steps;
};

TEST_F(RelayHistory, TheLatestChangeStaysAtEveryStepWhoeverMadeIt) {
    const std::string never = "\"never\"", on_request = "\"on-request\"", high = "\"high\"", tbl = "table";
    const std::string server = "[table]command = \"npx\"\nenv = { TOKEN = \"secret-1\" }\n";
    using K = Step::Kind;
    const std::vector<History> histories = {
        {"a value set back to the profile's own",
         {"approval_policy"},
         "approval_policy = \"never\"\n",
         "",
         {{K::apply, {}, never},
          {K::user_set, on_request, on_request},
          {K::to_b, {}, on_request},
          {K::to_a, {}, on_request},
          {K::user_set, never, never},
          {K::to_b, {}, never},
          {K::to_a, {}, never},
          {K::to_b, {}, never},
          {K::to_a, {}, never}}},
        {"a key the user added and later removed",
         {"model_reasoning_effort"},
         "",
         "",
         {{K::apply, {}, {}},
          {K::user_set, high, high},
          {K::to_b, {}, high},
          {K::to_a, {}, high},
          {K::user_remove, {}, {}},
          {K::to_b, {}, {}},
          {K::to_a, {}, {}},
          {K::to_b, {}, {}},
          {K::to_a, {}, {}}}},
        {"an MCP server the user added and later removed, with its token",
         {"mcp_servers", "tools"},
         "",
         "",
         {{K::apply, {}, {}},
          {K::user_set, server, tbl},
          {K::to_b, {}, tbl},
          {K::to_a, {}, tbl},
          {K::user_remove, {}, {}},
          {K::to_b, {}, {}},
          {K::to_a, {}, {}},
          {K::to_b, {}, {}},
          {K::to_a, {}, {}}}},
        {"Codex removes under B what it added under A; a clear keeps the removal",
         {"mcp_servers", "tools"},
         "",
         "",
         {{K::apply, {}, {}},
          {K::user_set, server, tbl},
          {K::to_b, {}, tbl},
          {K::user_remove, {}, {}},
          {K::to_a, {}, {}},
          {K::clear, {}, {}},
          {K::to_b, {}, {}},
          {K::to_a, {}, {}}}},
        {"Codex turns a feature off under B that it turned on under A",
         {"features", "web_search_request"},
         "",
         "",
         {{K::apply, {}, {}},
          {K::user_set, "true", "true"},
          {K::to_b, {}, "true"},
          {K::user_set, "false", "false"},
          {K::to_a, {}, "false"},
          {K::clear, {}, "false"},
          {K::to_b, {}, "false"},
          {K::to_a, {}, "false"}}},
        {"the profile edited in the settings after its back-fill is written",
         {"approval_policy"},
         "approval_policy = \"never\"\n",
         "",
         {{K::apply, {}, never},
          {K::user_set, on_request, on_request},
          {K::to_b, {}, on_request},
          {K::to_a, {}, on_request},
          {K::settings_edit, "approval_policy = \"on-failure\"\n", on_request},
          {K::apply, {}, "\"on-failure\""},
          {K::to_b, {}, on_request},
          {K::to_a, {}, "\"on-failure\""}}},
        {"a profile never back-filled keeps losing to the user's change",
         {"approval_policy"},
         "approval_policy = \"never\"\n",
         "",
         {{K::apply, {}, never},
          {K::user_set, on_request, on_request},
          {K::forget_record, {}, on_request},
          {K::to_b, {}, on_request},
          {K::to_a, {}, on_request},
          {K::to_b, {}, on_request},
          {K::to_a, {}, on_request}}},
        {"apply, edit, apply three times",
         {"approval_policy"},
         "approval_policy = \"never\"\n",
         "approval_policy = \"never\"\n",
         {{K::apply, {}, never},
          {K::user_set, on_request, on_request},
          {K::apply, {}, on_request},
          {K::apply, {}, on_request},
          {K::apply, {}, on_request},
          {K::to_b, {}, on_request},
          {K::to_a, {}, on_request}}},
        {"each profile's own value, switched back and forth",
         {"model_reasoning_effort"},
         "model_reasoning_effort = \"high\"\n",
         "model_reasoning_effort = \"low\"\n",
         {{K::apply, {}, high},
          {K::to_b, {}, "\"low\""},
          {K::to_a, {}, high},
          {K::user_set, "\"medium\"", "\"medium\""},
          {K::to_b, {}, "\"medium\""},
          {K::to_a, {}, "\"medium\""}}},
    };
    for (const RelayMode mode : {RelayMode::mixed_api, RelayMode::pure_api}) {
        for (const auto& h : histories) {
            SCOPED_TRACE(std::string(h.name) + (mode == RelayMode::pure_api ? " (pure API)" : " (mixed API)"));
            [&] {
                reset("model = \"gpt-5\"\n", mode, h.extra_a, h.extra_b);
                for (std::size_t i = 0; i < h.steps.size(); ++i) {
                    const Step& step = h.steps[i];
                    SCOPED_TRACE("step " + std::to_string(i + 1));
                    switch (step.kind) {
                        case K::apply: ASSERT_NO_FATAL_FAILURE(apply()); break;
                        case K::to_a: ASSERT_NO_FATAL_FAILURE(switch_to("a")); break;
                        case K::to_b: ASSERT_NO_FATAL_FAILURE(switch_to("b")); break;
                        case K::user_set: ASSERT_NO_FATAL_FAILURE(edit(h.key, step.value)); break;
                        case K::user_remove: ASSERT_NO_FATAL_FAILURE(edit(h.key, std::nullopt)); break;
                        case K::settings_edit: {
                            RelayProfile& a = profile("a");
                            auto doc = toml_edit::Document::parse(a.config_contents);
                            ASSERT_TRUE(doc);
                            auto v = toml_edit::Document::parse(*step.value);
                            ASSERT_TRUE(v);
                            for (const auto& key : v->root().keys()) doc->root().set(key, *v->root().value(key));
                            a.config_contents = doc->render();
                            break;
                        }
                        case K::clear: ASSERT_NO_FATAL_FAILURE(clear()); break;
                        case K::forget_record: relay_config::forget_live_base_profile(home()); break;
                    }
                    EXPECT_EQ(live_at(h.key), step.want) << config();
                }
            }();
        }
    }
}

// A profile back-filled by the switch away keeps that file as its base, even where the write
// that followed changed nothing of the file: the user then rewrites config.toml from scratch,
// so the live file shares no entry with that base, and the entries the rewrite left out stay
// out when the switch comes back. The base is the merge's own, never taken for a stranger's.
TEST_F(RelayHistory, ABackFilledProfilesBaseCountsAfterTheUserRewroteTheFile) {
    const struct {
        const char* name;
        std::function<RelayProfile(const RelayProfile& a)> target;
    } cases[] = {
        {"switched to the login (a clear)",
         [](const RelayProfile&) { return testsupport::relay_profile("o", RelayMode::official, "", ""); }},
        {"switched to a profile writing the same entries",
         [](const RelayProfile& a) {
             RelayProfile same = a;
             same.id = same.name = "o";
             return same;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        [&] {
            reset("model = \"gpt-5\"\n", RelayMode::mixed_api, "approval_policy = \"never\"\n", "");
            m_settings.relay_profiles.push_back(c.target(profile("a")));
            ASSERT_NO_FATAL_FAILURE(apply());
            ASSERT_EQ(live_at({"approval_policy"}), "\"never\"");
            ASSERT_NO_FATAL_FAILURE(switch_to("o"));
            write_file(home() / "config.toml", "sandbox_mode = \"read-only\"\n");
            ASSERT_NO_FATAL_FAILURE(switch_to("a"));
            EXPECT_EQ(live_at({"approval_policy"}), std::nullopt)
                << "the user's rewrite left it out after a last agreed on it: it stays out\n" << config();
            EXPECT_EQ(live_at({"sandbox_mode"}), "\"read-only\"") << config();
            EXPECT_EQ(live_at({"model_provider"}), "\"a\"") << config();
        }();
    }
}

// A cycle of switches A -> B -> A -> B -> A writes the same bytes each time round: the
// user's comments and blank lines are the live file's, never copied again from a profile
// that a back-fill gave them.
TEST_F(RelayHistory, EverySwitchCycleWritesTheSameBytes) {
    struct Case {
        const char* name;
        std::string live;
        std::string extra_a;
        std::string extra_b;
        bool crlf_profiles = false;
    };
    const std::string tables_a = "\n[features]\nweb_search_request = true\n\n[tui]\nnotifications = true\n";
    const std::string tables_b = "\n[tui]\nnotifications = false\n\n[shell_environment_policy]\ninherit = \"core\"\n";
    std::vector<Case> cases = {
        {"a commented-out line after root keys", "model_reasoning_effort = \"high\"\n# approval_policy = \"never\"\n", "", ""},
        {"a commented-out line after root keys, profiles with tables",
         "model_reasoning_effort = \"high\"\n# approval_policy = \"never\"\n", tables_a, tables_b},
        {"a comment as the last line after a table",
         "model = \"gpt-5\"\n\n[tui]\nnotifications = true\n\n# the end\n", tables_a, tables_b},
        {"no final newline", "model = \"gpt-5\"\n# approval_policy = \"never\"", tables_a, ""},
        {"CRLF", "model = \"gpt-5\"\r\n# approval_policy = \"never\"\r\n\r\n[tui]\r\nnotifications = true\r\n", tables_a,
         tables_b},
        {"an array of tables against a plain array, a comment at the end",
         "model = \"gpt-5\"\n# keep this\n",
         "\n[[notify_hooks]]\ncommand = \"a\"\n",
         "notify_hooks = [\"b\"]\n"},
        {"an array of tables against a plain array, a commented-out key closing the last table",
         "model = \"gpt-5\"\n\n[tui]\nnotifications = true\n# theme = \"dark\"\n",
         "\n[[notify_hooks]]\ncommand = \"a\"\n",
         "notify_hooks = [\"b\"]\n"},
        {"a comment without a line ending, profiles in CRLF", "# approval_policy = \"never\"", tables_a, tables_b, true},
        {"a key of a table that comes and goes, its sub-table right below",
         "[mcp_servers.x]\ncommand = \"c\"\n[mcp_servers.x.env]\nK = \"v\"\n",
         "\n[mcp_servers.x]\ncommand = \"c\"\n[mcp_servers.x.env]\nK = \"v\"\n", "\n[mcp_servers.x.env]\nK = \"v\"\n"},
        {"a key last without a line ending", "[tui]\nnotifications = true", tables_a, tables_b},
        {"CRLF, a key last without a line ending", "model = \"gpt-5\"\r\n\r\n[tui]\r\nnotifications = true", tables_a,
         tables_b},
        {"CRLF, a comment last without a line ending", "model = \"gpt-5\"\r\n\r\n[tui]\r\nnotifications = true\r\n# the end",
         tables_a, tables_b},
    };
    // The seed files of the project's corpus: configurations as people write them.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(fs::path(TESSALO_SOURCE_DIR) / "fuzz" / "corpus" / "toml_parse_render"))
        if (entry.path().filename().string().starts_with("seed-")) names.push_back(entry.path().filename().string());
    ASSERT_FALSE(names.empty());
    std::sort(names.begin(), names.end());
    for (const auto& name : names)
        cases.push_back({name.c_str(), read_file(fs::path(TESSALO_SOURCE_DIR) / "fuzz" / "corpus" / "toml_parse_render" / name),
                         tables_a, tables_b});
    for (const RelayMode mode : {RelayMode::mixed_api, RelayMode::pure_api}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (mode == RelayMode::pure_api ? " (pure API)" : " (mixed API)"));
            [&] {
                reset(c.live, mode, c.extra_a, c.extra_b);
                if (c.crlf_profiles)
                    for (auto& p : m_settings.relay_profiles) p.config_contents = crlf(p.config_contents);
                ASSERT_NO_FATAL_FAILURE(apply());
                std::vector<std::string> at_a{config()};
                std::vector<std::string> at_b;
                for (int round = 0; round < 3; ++round) {
                    ASSERT_NO_FATAL_FAILURE(switch_to("b"));
                    at_b.push_back(config());
                    ASSERT_NO_FATAL_FAILURE(switch_to("a"));
                    at_a.push_back(config());
                }
                // Each comment line of the user's file is there at every step, once as before.
                for (const auto& text : {at_a[0], at_a[1], at_b[0], at_b[1]})
                    for (const auto& line : comment_lines(c.live))
                        EXPECT_EQ(count_lines(text, line), count_lines(c.live, line)) << line << " in\n" << text;
                // The file keeps its form in the bytes written: a line ending after its last line
                // or none, and one kind of line ending, CRLF throughout where the user's has it.
                const bool open_end = !c.live.empty() && !c.live.ends_with('\n');
                const bool crlf_file = c.live.find("\r\n") != std::string::npos;
                for (const auto* texts : {&at_a, &at_b})
                    for (const auto& text : *texts) {
                        EXPECT_EQ(text.ends_with('\n'), !open_end) << text;
                        std::size_t bare = 0, cr = 0;
                        for (std::size_t i = 0; i < text.size(); ++i)
                            if (text[i] == '\n') ++(i > 0 && text[i - 1] == '\r' ? cr : bare);
                        EXPECT_TRUE(bare == 0 || cr == 0) << "both line endings in one file:\n" << text;
                        if (crlf_file) {
                            EXPECT_EQ(bare, 0u) << text;
                        }
                    }
                // From the first cycle on, each switch to a profile writes what the one before did.
                EXPECT_EQ(at_a[2], at_a[1]);
                EXPECT_EQ(at_a[3], at_a[1]);
                EXPECT_EQ(at_b[1], at_b[0]);
                EXPECT_EQ(at_b[2], at_b[0]);
            }();
        }
    }
}

}  // namespace
