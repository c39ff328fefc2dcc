#include <gtest/gtest.h>

#include "tessalo/core/relay_config/context_entries.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace relay_config;

template <class T>
T ok(tessalo::Result<T> r) {
    EXPECT_TRUE(r) << (r ? "" : r.error().full());
    return r ? std::move(*r) : T{};
}

TEST(ContextEntries, ListsEntryTablesWithBodySummaryAndEnabled) {
    std::string long_value(120, 'x');
    auto entries = ok(list_context_entries_from_common_config(
        "[mcp_servers.a]\ncommand = \"npx\"\n[mcp_servers.a.env]\nK = \"v\"\n"
        "[mcp_servers]\nb = { command = \"inline, not an entry\" }\n"
        "[skills.off]\nenabled = false\n[skills.both]\nenabled = true\ndisabled = true\n"
        "[skills.text]\nenabled = \"no\"\n[plugins.\"x@y\"]\n# note\nlong = \"" +
        long_value + "\"\n[plugins.empty]\n"));
    ASSERT_EQ(entries.mcp_servers.size(), 1u) << "an inline-table value is no entry";
    const auto& a = entries.mcp_servers[0];
    EXPECT_EQ(a.id, "a");
    EXPECT_EQ(a.kind, "mcp");
    EXPECT_EQ(a.title, "a");
    EXPECT_EQ(a.toml_body, "command = \"npx\"\n\n[env]\nK = \"v\"\n") << "sub-tables get headers relative to the entry";
    EXPECT_EQ(a.summary, "command = \"npx\"");
    ASSERT_EQ(entries.skills.size(), 3u);
    EXPECT_FALSE(entries.skills[0].enabled);
    EXPECT_FALSE(entries.skills[1].enabled) << "enabled true and disabled true: disabled";
    EXPECT_TRUE(entries.skills[2].enabled) << "a text `enabled` counts as absent";
    ASSERT_EQ(entries.plugins.size(), 2u);
    EXPECT_EQ(entries.plugins[0].id, "x@y");
    EXPECT_EQ(entries.plugins[0].summary.size(), 96u) << "cut to 96 characters, the comment skipped";
    EXPECT_EQ(entries.plugins[1].toml_body, "");
    EXPECT_EQ(entries.plugins[1].summary, "");

    auto chinese = ok(list_context_entries_from_common_config("[skills.s]\nd = \"" + std::string(50, 'a') +
                                                             std::string("中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文") +
                                                             "\"\n"));
    ASSERT_EQ(chinese.skills.size(), 1u);
    EXPECT_EQ(chinese.skills[0].summary.size(), 50u + 5 /* d = " */ + 41u * 3) << "characters, not bytes";

    auto json = json::write_compact(ok(list_context_entries_from_common_config("")).to_json());
    EXPECT_EQ(json, R"({"mcpServers":[],"skills":[],"plugins":[]})");
    EXPECT_FALSE(list_context_entries_from_common_config("[skills.s]\nbroken = \n"));
}

TEST(ContextEntries, UpsertAndDelete) {
    auto text = ok(upsert_context_entry_in_common_config("", "mcpServers", " fs ", "command = \"npx\"\n"));
    auto listed = ok(list_context_entries_from_common_config(text));
    ASSERT_EQ(listed.mcp_servers.size(), 1u);
    EXPECT_EQ(listed.mcp_servers[0].id, "fs") << "the id is trimmed";
    text = ok(upsert_context_entry_in_common_config(text, "mcp", "other", "command = \"b\"\n"));
    text = ok(upsert_context_entry_in_common_config(text, "mcpServer", "fs", "command = \"replaced\"\n"));
    listed = ok(list_context_entries_from_common_config(text));
    ASSERT_EQ(listed.mcp_servers.size(), 2u);
    EXPECT_EQ(listed.mcp_servers[0].id, "fs") << "a replaced entry keeps its place";
    EXPECT_EQ(listed.mcp_servers[0].summary, "command = \"replaced\"");

    auto blank_id = upsert_context_entry_in_common_config(text, "mcp", "  ", "a = 1");
    ASSERT_FALSE(blank_id);
    EXPECT_EQ(blank_id.error().message(), "上下文 id 不能为空");
    auto bad_kind = upsert_context_entry_in_common_config(text, "mcp_servers", "x", "a = 1");
    ASSERT_FALSE(bad_kind);
    EXPECT_EQ(bad_kind.error().message(), "未知上下文类型：mcp_servers");
    auto inline_table = upsert_context_entry_in_common_config("skills = { a = 1 }\n", "skill", "x", "");
    ASSERT_FALSE(inline_table);
    EXPECT_EQ(inline_table.error().message(), "skills 必须是 TOML 表");

    auto skills = ok(upsert_context_entry_in_common_config("[features]\nweb = true\n", "skills", "only", "p = 1"));
    EXPECT_EQ(ok(delete_context_entry_from_common_config(skills, "skill", " only ")), "[features]\nweb = true\n")
        << "deleting the last entry removes the table";
    EXPECT_EQ(ok(delete_context_entry_from_common_config(skills, "skill", "missing")), skills);
    EXPECT_FALSE(delete_context_entry_from_common_config(skills, "tools", "only"));
}

TEST(ContextEntries, FilterForProfile) {
    const char* shared =
        "model = \"gone\"\n[mcp_servers.a]\nc = 1\n[mcp_servers.off]\nenabled = false\n[plugins.p]\nq = 1\n";
    settings::RelayProfile profile;
    profile.context_selection.mcp_servers = {" a ", "off"};
    auto all = ok(filter_common_config_for_profile(shared, profile));
    EXPECT_EQ(all, "[mcp_servers.a]\nc = 1\n[plugins.p]\nq = 1\n") << "not initialised: every enabled entry";
    profile.context_selection_initialized = true;
    auto picked = ok(filter_common_config_for_profile(shared, profile));
    EXPECT_EQ(picked.find("[plugins.p]"), std::string::npos) << "an empty plugin selection takes no plugins";
    EXPECT_NE(picked.find("[mcp_servers.a]"), std::string::npos) << "selection ids are trimmed";
    EXPECT_EQ(picked.find("off"), std::string::npos) << "a selected but disabled entry stays out";
}

TEST(ContextEntries, LiveEntriesArePreservedAndSynced) {
    testsupport::TempDir home;
    testsupport::write_file(home.path() / "config.toml",
                            "[mcp_servers.x]\ncommand = \"mine\"\n[mcp_servers.y]\ncommand = \"managed\"\n");
    auto kept = ok(preserve_unmanaged_live_context_entries(home.path(), "model = \"m\"\n",
                                                           "[mcp_servers.y]\ncommand = \"managed\"\n"));
    auto listed = ok(list_context_entries_from_common_config(kept));
    ASSERT_EQ(listed.mcp_servers.size(), 1u) << kept;
    EXPECT_EQ(listed.mcp_servers[0].id, "x") << "the user's own entry survives; a managed one is not brought back";

    auto synced = ok(sync_live_config_context_entries(
        "[skills.x]\np = \"live\"\n[skills.keep]\np = 1\n[tui]\n",
        "[skills.x]\np = \"ctx\"\nenabled = false\n[skills.new]\np = 2\n"));
    auto live = ok(list_context_entries_from_common_config(synced));
    ASSERT_EQ(live.skills.size(), 2u) << synced;
    EXPECT_EQ(live.skills[0].id, "keep");
    EXPECT_EQ(live.skills[1].id, "new") << "a disabled context entry removes the live one and is not added";
    EXPECT_EQ(ok(sync_live_config_context_entries("a = 1\n", "  ")), "a = 1\n");

    // What the sync writes is the live file again: its line endings, the ending of its last
    // line (or none) and its byte-order mark stay.
    const struct {
        const char* live;
        const char* context;
        const char* want;
    } forms[] = {
        {"a = 1", "", "a = 1"},
        {"a = 1\r\n# the end", "", "a = 1\r\n# the end"},
        {"\xEF\xBB\xBF" "a = 1\r\n[skills.x]\r\np = 1", "[skills.new]\np = 2\n",
         "\xEF\xBB\xBF" "a = 1\r\n[skills.x]\r\np = 1\r\n\r\n[skills.new]\r\np = 2"},
        {"[tui]\nnotifications = true", "[skills.new]\np = 2\n", "[tui]\nnotifications = true\n\n[skills.new]\np = 2"},
    };
    for (const auto& f : forms) EXPECT_EQ(ok(sync_live_config_context_entries(f.live, f.context)), f.want) << f.live;
}

}  // namespace
