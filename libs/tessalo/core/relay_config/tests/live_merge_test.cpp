// The three-way merge of the live config.toml's entries outside the provider configuration,
// as the profile write runs it (followed by the live file's form: BOM and line endings).

#include "tessalo/core/relay_config/live_merge.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tessalo/core/relay_config/live_form.hpp"
#include "tessalo/core/toml_edit/toml_edit.hpp"

namespace {

using relay_config::merge_live_entries;

struct MergeCase {
    const char* name;
    std::optional<std::string> base;  // the text the manager wrote last; none before its first write
    std::string live;
    std::string fresh;  // the profile's new text
    std::string expected;
    std::set<std::string, std::less<>> managed = {};
};

TEST(LiveMerge, EntriesFollowWhoeverChangedThemLast) {
    const std::vector<MergeCase> cases = {
        {"an untouched entry takes the new profile's value",
         "model_provider = \"a\"\napproval_policy = \"never\"\n\n[model_providers.a]\nbase_url = \"https://a\"\n",
         "model_provider = \"a\"\napproval_policy = \"never\"\n\n[model_providers.a]\nbase_url = \"https://a\"\n",
         "model_provider = \"b\"\napproval_policy = \"on-request\"\n\n[model_providers.b]\nbase_url = \"https://b\"\n",
         "model_provider = \"b\"\napproval_policy = \"on-request\"\n\n[model_providers.b]\nbase_url = \"https://b\"\n"},
        {"an entry Codex changed keeps Codex's value; an untouched one beside it follows the profile",
         "model_provider = \"a\"\nmodel_reasoning_effort = \"high\"\napproval_policy = \"on-request\"\n",
         "model_provider = \"a\"\nmodel_reasoning_effort = \"xhigh\"\napproval_policy = \"on-request\"\n",
         "model_provider = \"b\"\nmodel_reasoning_effort = \"high\"\napproval_policy = \"never\"\n",
         "model_provider = \"b\"\nmodel_reasoning_effort = \"xhigh\"\napproval_policy = \"never\"\n"},
        {"an entry the user removed stays removed, and its emptied table with it",
         "model_provider = \"a\"\napproval_policy = \"never\"\n\n[tui]\nnotifications = true\n",
         "model_provider = \"a\"\napproval_policy = \"never\"\n",
         "model_provider = \"b\"\napproval_policy = \"never\"\n\n[tui]\nnotifications = true\n",
         "model_provider = \"b\"\napproval_policy = \"never\"\n"},
        {"a server Codex added is kept and one it changed keeps Codex's form",
         "model_provider = \"a\"\n\n[mcp_servers.docs]\ncommand = \"docs\"\nargs = [\"--stdio\"]\n",
         "model_provider = \"a\"\n\n[mcp_servers.docs]\ncommand = \"docs\"\nargs = [\"--stdio\", \"--v2\"]\n\n"
         "[mcp_servers.search]\ncommand = \"search\"\n",
         "model_provider = \"b\"\n\n[mcp_servers.docs]\ncommand = \"docs\"\nargs = [\"--stdio\"]\n",
         "model_provider = \"b\"\n\n[mcp_servers.docs]\ncommand = \"docs\"\nargs = [\"--stdio\", \"--v2\"]\n\n"
         "[mcp_servers.search]\ncommand = \"search\"\n"},
        {"no base: live entries the new text lacks are kept, the new text decides the shared ones",
         std::nullopt,
         "model_provider = \"a\"\napproval_policy = \"never\"\nmodel_reasoning_effort = \"xhigh\"\n\n"
         "[profiles.fast]\nmodel = \"m-fast\"\n",
         "model_provider = \"b\"\nmodel_reasoning_effort = \"high\"\n",
         "model_provider = \"b\"\napproval_policy = \"never\"\nmodel_reasoning_effort = \"high\"\n\n"
         "[profiles.fast]\nmodel = \"m-fast\"\n"},
        {"a base from before the user rewrote the whole file is not this file's: as without a base",
         "model_provider = \"a\"\napproval_policy = \"on-request\"\nmodel_reasoning_effort = \"high\"\n",
         "# rewritten by hand\n\napproval_policy = \"never\"\nmodel_reasoning_effort = \"low\"\nhide_agent_reasoning = true\n",
         "model_provider = \"b\"\napproval_policy = \"on-request\"\nmodel_reasoning_effort = \"high\"\n",
         "# rewritten by hand\n\nmodel_provider = \"b\"\napproval_policy = \"on-request\"\nmodel_reasoning_effort = \"high\"\n"
         "hide_agent_reasoning = true\n"},
        {"the file's opening banner stays when the profile brings its own",
         std::nullopt,
         "# ==== mine ====\n\napproval_policy = \"never\"\n",
         "# profile b\n\nmodel_provider = \"b\"\n",
         "# ==== mine ====\n\nmodel_provider = \"b\"\napproval_policy = \"never\"\n"},
        {"comments above a kept entry and the file's opening comment are kept",
         "model_provider = \"a\"\n",
         "# my defaults\n\nmodel_provider = \"a\"\n\n# ask first\napproval_policy = \"never\"\n",
         "model_provider = \"b\"\n",
         "# my defaults\n\nmodel_provider = \"b\"\n\n# ask first\napproval_policy = \"never\"\n"},
        {"a CRLF file with a byte-order mark keeps both; a kept key brings its table's header",
         std::nullopt,
         "\xEF\xBB\xBFmodel_provider = \"a\"\r\napproval_policy = \"never\"\r\n\r\n[tui]\r\nnotifications = true\r\n",
         "model_provider = \"b\"\n",
         "\xEF\xBB\xBFmodel_provider = \"b\"\r\napproval_policy = \"never\"\r\n\r\n[tui]\r\nnotifications = true\r\n"},
        {"the provider configuration and the shared text's entries follow the profile even when edited live",
         "model_provider = \"a\"\nmodel = \"m-a\"\n\n[mcp_servers.shared]\ncommand = \"older\"\n",
         "model_provider = \"a\"\nmodel = \"edited\"\n\n[mcp_servers.shared]\ncommand = \"edited\"\n",
         "model_provider = \"b\"\nmodel = \"m-b\"\n\n[mcp_servers.shared]\ncommand = \"new\"\n",
         "model_provider = \"b\"\nmodel = \"m-b\"\n\n[mcp_servers.shared]\ncommand = \"new\"\n",
         {"mcp_servers.shared"}},
        {"a sub-table of a server Codex changed comes along with it",
         "model_provider = \"a\"\n\n[mcp_servers.docs]\ncommand = \"docs\"\n\n[mcp_servers.docs.env]\nA = \"1\"\n",
         "model_provider = \"a\"\n\n[mcp_servers.docs]\ncommand = \"docs\"\n\n[mcp_servers.docs.env]\nA = \"2\"\n",
         "model_provider = \"b\"\n\n[mcp_servers.docs]\ncommand = \"docs\"\n\n[mcp_servers.docs.env]\nA = \"1\"\n",
         "model_provider = \"b\"\n\n[mcp_servers.docs]\ncommand = \"docs\"\n\n[mcp_servers.docs.env]\nA = \"2\"\n"},
        {"an entry both texts hold with the same data keeps the live comment above it",
         std::nullopt,
         "model_provider = \"a\"\n\n# docs search\n[mcp_servers.docs]\ncommand = \"docs\"\n",
         "model_provider = \"b\"\n\n[mcp_servers.docs]\ncommand = \"docs\"\n",
         "model_provider = \"b\"\n\n# docs search\n[mcp_servers.docs]\ncommand = \"docs\"\n"},
        {"entries the new profile does not name stay where they are, even when untouched since the base",
         "# mine\n\napproval_policy = \"never\"\nmodel_provider = \"a\"\n\n[tui]\nnotifications = true\n",
         "# mine\n\napproval_policy = \"never\"\nmodel_provider = \"a\"\n\n[tui]\nnotifications = true\n",
         "model_provider = \"b\"\n",
         "# mine\n\napproval_policy = \"never\"\nmodel_provider = \"b\"\n\n[tui]\nnotifications = true\n"},
        {"Codex's machine state is the live file's, whatever the profile's text holds",
         "model_provider = \"a\"\n\n[projects.\"/w\"]\ntrust_level = \"trusted\"\n",
         "model_provider = \"a\"\n\n[projects.\"/w\"]\ntrust_level = \"untrusted\"\n",
         "model_provider = \"b\"\n\n[projects.\"/w\"]\ntrust_level = \"trusted\"\n[desktop]\nlocale = \"en\"\n",
         "model_provider = \"b\"\n\n[projects.\"/w\"]\ntrust_level = \"untrusted\"\n\n[desktop]\nlocale = \"en\"\n"},
        {"a multi-line value Codex added is kept whole",
         "model_provider = \"a\"\n",
         "model_provider = \"a\"\ninstructions = \"\"\"\nline one\n[not a header]\n\"\"\"\n",
         "model_provider = \"b\"\n",
         "model_provider = \"b\"\ninstructions = \"\"\"\nline one\n[not a header]\n\"\"\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<std::string_view> base;
        if (c.base) base = *c.base;
        // As the profile write passes it on: with the live file's line endings and mark.
        const std::string merged = relay_config::keep_byte_order_mark(
            relay_config::keep_line_endings(merge_live_entries(c.fresh, c.live, base, c.managed).value(), c.live), c.live);
        EXPECT_EQ(merged, c.expected) << "what the profile write puts into config.toml";
        EXPECT_TRUE(toml_edit::validate(merged)) << "the merged text must stay readable for Codex";
    }
}

TEST(LiveMerge, APlainArrayAndAnArrayOfTablesAreValuesDecidedWhole) {
    // Both are arrays: no clash between them, the three-way rule decides.
    const std::string hooks = "[[notify_hooks]]\ncommand = \"say\"\n";
    const std::vector<MergeCase> cases = {
        {"the user's entry over the manager's empty array is kept",
         "model_provider = \"a\"\nnotify_hooks = []\n",
         "model_provider = \"a\"\n\n" + hooks,
         "model_provider = \"b\"\nnotify_hooks = []\n",
         "model_provider = \"b\"\n\n" + hooks},
        {"an array the user emptied stays empty",
         "model_provider = \"a\"\n\n" + hooks,
         "model_provider = \"a\"\nnotify_hooks = []\n",
         "model_provider = \"b\"\n\n" + hooks,
         "model_provider = \"b\"\nnotify_hooks = []\n"},
        {"an untouched empty array takes the profile's entries",
         "model_provider = \"a\"\nnotify_hooks = []\n",
         "model_provider = \"a\"\nnotify_hooks = []\n",
         "model_provider = \"b\"\n\n" + hooks,
         "model_provider = \"b\"\n\n" + hooks},
        {"untouched entries give way to the profile's empty array",
         "model_provider = \"a\"\n\n" + hooks,
         "model_provider = \"a\"\n\n" + hooks,
         "model_provider = \"b\"\nnotify_hooks = []\n",
         "model_provider = \"b\"\nnotify_hooks = []\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        relay_config::MergeNotes notes;
        std::optional<std::string_view> base;
        if (c.base) base = *c.base;
        auto merged = merge_live_entries(c.fresh, c.live, base, {}, &notes);
        ASSERT_TRUE(merged) << merged.error().full() << " at " << notes.mismatch;
        auto want = toml_edit::Document::parse(c.expected).value();
        auto got = toml_edit::Document::parse(*merged).value();
        EXPECT_EQ(toml_edit::first_difference(toml_edit::data_of(got), toml_edit::data_of(want)), std::nullopt) << *merged;
        EXPECT_TRUE(notes.clashes.empty()) << "arrays against arrays are no clash";
    }
}

TEST(LiveMerge, AnEmptySubTableTheDecisionKeepsIsWritten) {
    // A dotted entry whose new form holds an empty sub-table: the editor removes the last
    // dotted key, and the emptied sub-table must be in the text again.
    struct Case {
        const char* name;
        std::string live;
        std::string fresh;
    };
    const std::vector<Case> cases = {
        {"an empty sub-table under its own header", "mcp_servers.docs.env.A = 1\n", "[mcp_servers.docs.env]\n"},
        {"an empty inline sub-table", "mcp_servers.docs.env.A = 1\n", "[mcp_servers.docs]\nenv = {}\n"},
        {"beside a command", "mcp_servers.docs.command = \"d\"\nmcp_servers.docs.env.A = 1\n",
         "[mcp_servers.docs]\ncommand = \"d\"\nenv = {}\n"},
        {"a skill entry", "skills.docs.env.A = 1\n", "[skills.docs.env]\n"},
        {"a skill entry, inline", "skills.docs.env.A = 1\n", "[skills.docs]\nenv = {}\n"},
        {"deeper", "mcp_servers.docs.env.deep.A = 1\n", "[mcp_servers.docs.env.deep]\n"},
        {"with a new server of the profile after it", "mcp_servers.docs.env.A = 1\n",
         "mcp_servers.other.command = \"x\"\n\n[mcp_servers.other.env]\nT = \"t\"\n\n[mcp_servers.docs.env]\n"},
    };
    for (const auto& c : cases) {
        for (const bool with_base : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (with_base ? ", the live text as base" : ", no base"));
            relay_config::MergeNotes notes;
            std::optional<std::string_view> base;
            if (with_base) base = c.live;
            auto merged = merge_live_entries(c.fresh, c.live, base, {}, &notes);
            if (!merged) {
                ADD_FAILURE() << merged.error().full() << " at " << notes.mismatch;
                continue;
            }
            auto got = toml_edit::Document::parse(*merged).value();
            auto want = toml_edit::Document::parse(c.fresh).value();
            EXPECT_EQ(toml_edit::first_difference(toml_edit::data_of(got), toml_edit::data_of(want)), std::nullopt)
                << "the new text decides the entry, its empty table included:\n" << *merged;
        }
    }
}

TEST(LiveMerge, OnlyTheManagersEntriesLeaveWithASwitch) {
    // The shared text's entries are the manager's: a profile that does not use them takes
    // them out, unless the user changed them since; the user's own entries stay untouched.
    const std::string shared = "hide_agent_reasoning = true\n\n[mcp_servers.shared]\ncommand = \"s\"\n";
    const auto managed = relay_config::managed_context_entries(shared);
    const std::string base = "model_provider = \"a\"\nhide_agent_reasoning = true\nsandbox_mode = \"read-only\"\n"
                             "model_verbosity = \"low\"\n\n[mcp_servers.shared]\ncommand = \"s\"\n\n[profiles.x]\nmodel = \"o3\"\n";
    const std::string fresh = "model_provider = \"b\"\n";
    auto merged = merge_live_entries(fresh, base, std::string_view(base), managed);
    ASSERT_TRUE(merged) << merged.error().full();
    EXPECT_EQ(*merged, "model_provider = \"b\"\nsandbox_mode = \"read-only\"\nmodel_verbosity = \"low\"\n\n[profiles.x]\nmodel = \"o3\"\n")
        << "the shared entries leave; the user's settings and legacy profile stay";

    std::string edited = base;
    edited.replace(edited.find("hide_agent_reasoning = true"), 27, "hide_agent_reasoning = false");
    merged = merge_live_entries(fresh, edited, std::string_view(base), managed);
    ASSERT_TRUE(merged) << merged.error().full();
    EXPECT_NE(merged->find("hide_agent_reasoning = false"), std::string::npos)
        << "a shared entry the user changed since the manager's write is the user's now";
}

TEST(LiveMerge, AValueAgainstATableGivesWayToTheProfileAndTheRestMerges) {
    struct Case {
        const char* name;
        std::string live;
        std::string fresh;
        std::string expected;
        std::vector<std::string> clashes;
        std::optional<std::string> base = std::nullopt;
    };
    const std::vector<Case> cases = {
        {"the user's dotted root key and the profile's table are one table: merged, in the live form",
         "model_provider = \"a\"\nfeatures.x = 2\n\n[mcp_servers.docs]\ncommand = \"docs\"\n",
         "model_provider = \"b\"\n\n[features]\ny = 1\n",
         "model_provider = \"b\"\nfeatures.x = 2\nfeatures.y = 1\n\n[mcp_servers.docs]\ncommand = \"docs\"\n",
         {}},
        {"one key written both ways, changed by the user: the user's value where it stands",
         "features.x = 2\napproval_policy = \"never\"\n",
         "model_provider = \"b\"\n\n[features]\nx = 1\n",
         "model_provider = \"b\"\nfeatures.x = 2\napproval_policy = \"never\"\n",
         {},
         "features.x = 1\napproval_policy = \"never\"\n"},
        {"a value against the user's table with keys: the table goes with its keys, logged by its key",
         "[tui.theme]  # mine\nname = \"x\"\n\n[profiles.x]\nmodel = \"o3\"\n",
         "model_provider = \"b\"\ntui = [\"plain\"]\n",
         "model_provider = \"b\"\ntui = [\"plain\"]\n\n[profiles.x]\nmodel = \"o3\"\n",
         {"tui"}},
        {"the user's table and the profile's dotted key are one table: the new key goes under its header",
         "[tui]\nnotifications = true\n\n[profiles.x]\nmodel = \"o3\"\n",
         "model_provider = \"b\"\ntui.theme = \"dark\"\n",
         "model_provider = \"b\"\n\n[tui]\nnotifications = true\ntheme = \"dark\"\n\n[profiles.x]\nmodel = \"o3\"\n",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        relay_config::MergeNotes notes;
        std::optional<std::string_view> base;
        if (c.base) base = *c.base;
        auto merged = merge_live_entries(c.fresh, c.live, base, {}, &notes);
        ASSERT_TRUE(merged) << merged.error().full();
        EXPECT_EQ(*merged, c.expected) << "only the key holding a value against a table gives way; the rest merges";
        EXPECT_TRUE(toml_edit::validate(*merged)) << "the written text always parses";
        EXPECT_EQ(notes.clashes, c.clashes) << "the log names the keys that gave way";
    }
}

TEST(LiveMerge, EveryMergeOfValidTextsParses) {
    // The toml-test suite's valid texts, merged pairwise as live file, new text and base: the
    // result is always a text Codex can read (a clash gives way, it never breaks the file).
    std::vector<std::string> texts;
    for (const auto& e : std::filesystem::recursive_directory_iterator(std::string(TESSALO_TEST_DATA_DIR) + "/toml-test/valid")) {
        if (e.path().extension() != ".toml") continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        if (toml_edit::validate(text.str())) texts.push_back(text.str());
    }
    ASSERT_GT(texts.size(), 100u) << "the corpus must be there, or this proves nothing";
    std::sort(texts.begin(), texts.end());
    for (std::size_t i = 0; i < texts.size(); i += 2)
        for (std::size_t j = 1; j < texts.size(); j += 3) {
            auto merged = merge_live_entries(texts[j], texts[i], std::string_view(texts[(i + j) % texts.size()]), {});
            ASSERT_TRUE(merged) << merged.error().full() << "\nlive:\n" << texts[i] << "\nnew:\n" << texts[j];
            ASSERT_TRUE(toml_edit::validate(*merged)) << "live:\n" << texts[i] << "\nnew:\n" << texts[j] << "\nmerged:\n" << *merged;
        }
}

}  // namespace


namespace {

TEST(LiveMergeBase, ABaseTheMergeComposedIsNeverTakenForAnotherHistory) {
    // A text without provider keys whose only entry the user changed: the live file shares
    // no entry with the base the first merge left. The second, identical merge still tells
    // the user's value from the profile's.
    const std::string fresh = "approval_policy = \"never\"\n";
    relay_config::MergeNotes first;
    auto merged = relay_config::merge_live_entries(fresh, "model = \"m\"\n", std::nullopt, {}, &first);
    ASSERT_TRUE(merged && first.base) << merged.error().full();
    const std::string edited = "approval_policy = \"on-request\"\n";
    relay_config::MergeNotes second;
    merged = relay_config::merge_live_entries(fresh, edited, std::string_view(*first.base), {}, &second);
    ASSERT_TRUE(merged) << merged.error().full();
    EXPECT_EQ(*merged, edited) << "the user's value stays against the same text written again";
    // A plain base of an earlier version that shares nothing is still another history's.
    merged = relay_config::merge_live_entries(fresh, edited, std::string_view("model = \"other\"\n"), {}, &second);
    ASSERT_TRUE(merged) << merged.error().full();
    EXPECT_EQ(*merged, fresh);
}

// What a merge reports besides its text: the entries it changed in the live file, each with
// what the written file holds there, and the next base.
TEST(LiveMergeBase, AWriteReportsItsChangesAndTheNextBase) {
    struct Change {
        std::string path;                  // dotted
        std::optional<std::string> value;  // TOML text of a key "v" holding it; none: taken out
    };
    struct Case {
        const char* name;
        std::optional<std::string> base;
        std::string live;
        std::string fresh;
        std::vector<Change> changes;
        std::string next_base;
    };
    const std::string mark = "# The manager's merge base: read by its data alone.\n";
    const std::vector<Case> cases = {
        {"untouched entries follow the new text, a new server comes whole",
         "model_provider = \"a\"\napproval_policy = \"never\"\n\n[mcp_servers.docs]\ncommand = \"docs\"\n",
         "model_provider = \"a\"\napproval_policy = \"never\"\n\n[mcp_servers.docs]\ncommand = \"docs\"\n",
         "model_provider = \"b\"\napproval_policy = 'on-request'\n\n[mcp_servers.docs]\ncommand = \"docs\"\n\n"
         "[mcp_servers.new]\ncommand = \"n\"\nargs = [\"-y\"]\n\n[mcp_servers.new.env]\nK = \"v\"\n",
         {{"model_provider", "v = \"b\""},
          {"approval_policy", "v = \"on-request\""},
          {"mcp_servers.new", "[v]\ncommand = \"n\"\nargs = [\"-y\"]\n[v.env]\nK = \"v\""}},
         mark + "model_provider = \"b\"\napproval_policy = 'on-request'\n[mcp_servers]\n[mcp_servers.docs]\n"
                "command = \"docs\"\n[mcp_servers.new]\ncommand = \"n\"\nargs = [\"-y\"]\n[mcp_servers.new.env]\nK = \"v\"\n"},
        {"an entry the user changed stays, and so does its old base; a provider table leaves",
         "model_provider = \"a\"\nmodel_reasoning_effort = \"high\"\n\n[model_providers.a]\nname = \"A\"\n",
         "model_provider = \"a\"\nmodel_reasoning_effort = \"xhigh\"\n\n[model_providers.a]\nname = \"A\"\n",
         "model_provider = \"b\"\nmodel_reasoning_effort = \"low\"\n\n[model_providers.b]\nname = \"B\"\n",
         {{"model_provider", "v = \"b\""},
          {"model_providers.a", std::nullopt},
          {"model_providers.b", "[v]\nname = \"B\""}},
         mark + "model_provider = \"b\"\nmodel_reasoning_effort = \"high\"\n[model_providers]\n[model_providers.b]\n"
                "name = \"B\"\n"},
        {"a table against a value: the new text's table stands, in the written file and the base", std::nullopt,
         "model_provider = \"a\"\ntui = 1\n", "model_provider = \"a\"\n\n[tui]\nx = 1\n",
         {{"tui", "[v]\nx = 1"}},
         mark + "model_provider = \"a\"\n[tui]\nx = 1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<std::string_view> base;
        if (c.base) base = *c.base;
        relay_config::MergeNotes notes;
        auto merged = merge_live_entries(c.fresh, c.live, base, {}, &notes);
        ASSERT_TRUE(merged) << merged.error().full();
        EXPECT_EQ(notes.base, c.next_base) << "the state the profile and the written file agree on";
        ASSERT_EQ(notes.changes.size(), c.changes.size());
        for (std::size_t i = 0; i < c.changes.size(); ++i) {
            const auto& got = notes.changes[i];
            std::string path;
            for (const auto& key : got.path) path += (path.empty() ? "" : ".") + key;
            EXPECT_EQ(path, c.changes[i].path);
            ASSERT_EQ(got.value.has_value(), c.changes[i].value.has_value()) << path;
            if (!got.value) continue;
            auto doc = toml_edit::Document::parse(*c.changes[i].value).value();
            const auto want = toml_edit::data_of(doc);
            EXPECT_TRUE(toml_edit::same_data(*got.value, *want.find("v")))
                << path << ": a change holds what the written file holds there, for the other bases to take";
        }
    }
}

TEST(LiveMergeBase, ChangesMoveOnlyTheEntriesTheyName) {
    const std::string base = "a = 1\nb = \"x\"\n[t]\nk = 1\nj = 2\n[mcp_servers.docs]\ncommand = \"d\"\n";
    toml_edit::Data moved_to;
    {
        auto doc = toml_edit::Document::parse("c = { d = 1 }\nb = 7\n").value();
        moved_to = toml_edit::data_of(doc);
    }
    const std::vector<relay_config::BaseChange> changes = {
        {{"a"}, std::nullopt},                          // removed
        {{"t", "k"}, std::nullopt},                     // removed from a table that keeps a key
        {{"mcp_servers", "docs"}, std::nullopt},        // a whole server
        {{"new", "deep", "c"}, *moved_to.find("c")},    // made with the tables above it
        {{"b"}, *moved_to.find("b")},                    // a value replaced
    };
    auto text = relay_config::base_with_changes(base, changes);
    ASSERT_TRUE(text);
    auto got = toml_edit::Document::parse(*text).value();
    auto want = toml_edit::Document::parse("b = 7\n[t]\nj = 2\n[mcp_servers]\n[new.deep.c]\nd = 1\n").value();
    EXPECT_EQ(toml_edit::first_difference(toml_edit::data_of(got), toml_edit::data_of(want)), std::nullopt) << *text;
    EXPECT_EQ(relay_config::base_with_changes("broken = [\n", changes), std::nullopt);
}

}  // namespace
