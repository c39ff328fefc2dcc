// The three-way merge of the live config.toml's entries outside the provider configuration,
// as the profile write runs it (followed by the live file's form: BOM and line endings).

#include "tessalo/core/relay_config/live_merge.hpp"

#include <gtest/gtest.h>

#include "tessalo/core/relay_config/live_form.hpp"
#include "tessalo/core/toml_edit/toml_edit.hpp"

namespace {

using relay_config::keep_live_file_form;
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
        {"untouched entries the new profile lacks go, the file's opening comment stays",
         "# mine\n\napproval_policy = \"never\"\nmodel_provider = \"a\"\n\n[tui]\nnotifications = true\n",
         "# mine\n\napproval_policy = \"never\"\nmodel_provider = \"a\"\n\n[tui]\nnotifications = true\n",
         "model_provider = \"b\"\n",
         "# mine\n\nmodel_provider = \"b\"\n"},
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
        const std::string merged = keep_live_file_form(merge_live_entries(c.fresh, c.live, base, c.managed), c.live);
        EXPECT_EQ(merged, c.expected) << "what the profile write puts into config.toml";
        EXPECT_TRUE(toml_edit::validate(merged)) << "the merged text must stay readable for Codex";
    }
}

TEST(LiveMerge, AMergeThatWouldNotParseLeavesTheNewText) {
    // The live file makes `tui` a table with a header; the new text makes it with dotted
    // keys: the live key cannot be placed under it, so the profile's text stands as it is.
    const std::string fresh = "model_provider = \"b\"\ntui.theme = \"dark\"\n";
    const std::string merged = merge_live_entries(fresh, "[tui]\nnotifications = true\n", std::nullopt, {});
    EXPECT_EQ(merged, fresh) << "never an unreadable config.toml: the profile's text stands";
}

}  // namespace
