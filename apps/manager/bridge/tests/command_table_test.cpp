// The command table in code against the complete list of the console's commands: every
// command exactly once with its execution kind, and a row without a body answered like an
// unknown name.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "manager/bridge/command_table.hpp"
#include "manager/bridge/dispatcher.hpp"

namespace {

using bridge::Exec;

struct Row {
    const char* name;
    Exec exec;
};

// Every command of the bridge with its execution kind (81 rows: 50 sync, 21 async,
// 10 async with blocking-pool work).
constexpr Row kFullTable[] = {
    {"update_tray_labels", Exec::sync},
    {"manager_hide_to_tray", Exec::sync},
    {"manager_exit_app", Exec::sync},
    {"desktop_capabilities", Exec::sync},
    {"backend_version", Exec::sync},
    {"open_external_url", Exec::sync},
    {"load_settings", Exec::sync},
    {"save_settings", Exec::sync},
    {"reset_settings", Exec::sync},
    {"reset_image_overlay_settings", Exec::sync},
    {"load_watcher_state", Exec::sync},
    {"enable_watcher", Exec::sync},
    {"disable_watcher", Exec::sync},
    {"install_watcher", Exec::sync},
    {"uninstall_watcher", Exec::sync},
    {"load_assistant_session", Exec::async},
    {"save_assistant_session", Exec::async},
    {"clear_assistant_session", Exec::async},
    {"relay_status", Exec::sync},
    {"apply_relay_injection", Exec::sync},
    {"apply_pure_api_injection", Exec::sync},
    {"clear_relay_injection", Exec::sync},
    {"switch_relay_profile", Exec::sync},
    {"read_relay_files", Exec::sync},
    {"save_relay_file", Exec::sync},
    {"extract_relay_common_config", Exec::sync},
    {"backfill_relay_profile_from_live", Exec::sync},
    {"list_context_entries", Exec::sync},
    {"upsert_context_entry", Exec::sync},
    {"delete_context_entry", Exec::sync},
    {"read_live_context_entries", Exec::sync},
    {"sync_live_context_entries", Exec::sync},
    {"check_env_conflicts", Exec::sync},
    {"remove_env_conflicts", Exec::sync},
    {"load_ccs_providers", Exec::sync},
    {"import_ccs_providers", Exec::sync},
    {"fetch_relay_profile_models", Exec::async},
    {"diagnose_relay_profile", Exec::async},
    {"test_relay_profile", Exec::async},
    {"check_pellory_connection", Exec::async},
    {"provision_pellory_connection", Exec::async},
    {"switch_pellory_channel", Exec::async},
    {"list_local_sessions", Exec::sync},
    {"delete_local_session", Exec::sync},
    {"export_local_sessions", Exec::sync},
    {"sync_providers_now", Exec::async_blocking},
    {"load_provider_sync_targets", Exec::async_blocking},
    {"load_overview", Exec::async_blocking},
    {"select_macos_codex", Exec::async},
    {"launch_macos_codex", Exec::async_blocking},
    {"launch_codex_native", Exec::async},
    {"restart_codex_native", Exec::async},
    {"prepare_codex_install", Exec::async},
    {"install_codex_from_server", Exec::async},
    {"install_entrypoints", Exec::async_blocking},
    {"repair_shortcuts", Exec::async_blocking},
    {"uninstall_entrypoints", Exec::async_blocking},
    {"install_image_skill", Exec::async_blocking},
    {"image_skill_status", Exec::async_blocking},
    {"practice_installer_catalog", Exec::async},
    {"practice_installer_prompt", Exec::async},
    {"save_practice_installer", Exec::async_blocking},
    {"delete_user_script", Exec::sync},
    {"set_user_script_enabled", Exec::sync},
    {"open_vantrel_skill", Exec::sync},
    {"test_stepwise_settings", Exec::async},
    {"list_zed_remote_projects", Exec::sync},
    {"open_zed_remote", Exec::sync},
    {"forget_zed_remote_project", Exec::sync},
    {"check_assistant_update", Exec::async},
    {"start_assistant_update", Exec::async},
    {"assistant_update_status", Exec::sync},
    {"cancel_assistant_update", Exec::sync},
    {"snooze_assistant_update", Exec::sync},
    {"write_diagnostic_event", Exec::sync},
    {"read_latest_logs", Exec::sync},
    {"copy_diagnostics", Exec::sync},
    {"load_diagnostic_upload_preferences", Exec::sync},
    {"set_diagnostic_upload_consent", Exec::sync},
    {"flush_diagnostic_upload_queue", Exec::async},
    {"upload_recent_error_logs", Exec::async},
};

const char* exec_name(Exec e) {
    switch (e) {
        case Exec::sync:
            return "sync";
        case Exec::async:
            return "async";
        case Exec::async_blocking:
            return "async_blocking";
    }
    return "?";
}

TEST(CommandTable, FullListHasTheDocumentedShape) {
    std::map<Exec, int> counts;
    for (const auto& row : kFullTable) ++counts[row.exec];
    EXPECT_EQ(std::size(kFullTable), 81u);
    EXPECT_EQ(counts[Exec::sync], 50);
    EXPECT_EQ(counts[Exec::async] + counts[Exec::async_blocking], 31);
    EXPECT_EQ(counts[Exec::async_blocking], 10);
}

TEST(CommandTable, TableInCodeIsTheFullList) {
    const auto& rows = bridge::CommandTable::global().rows();
    std::map<std::string, Exec> listed;
    for (const auto& row : kFullTable) listed.emplace(row.name, row.exec);
    std::set<std::string> seen;
    for (const auto& row : rows) {
        EXPECT_TRUE(seen.insert(row.name).second) << row.name << " is listed twice";
        auto it = listed.find(row.name);
        if (it == listed.end()) {
            ADD_FAILURE() << "table row " << row.name << " is not a command of the console";
            continue;
        }
        EXPECT_EQ(exec_name(row.exec), std::string(exec_name(it->second))) << "execution kind of " << row.name;
    }
    for (const auto& row : kFullTable) EXPECT_TRUE(seen.count(row.name)) << row.name << " has no row in the table";
    EXPECT_EQ(rows.size(), std::size(kFullTable));
}

TEST(CommandTable, EveryCommandHasABody) {
    const auto& table = bridge::CommandTable::global();
    for (const auto& row : table.rows()) {
        EXPECT_TRUE(row.body) << row.name << " has no body";
        EXPECT_EQ(table.find(row.name), &row) << row.name;
    }
}

TEST(CommandTable, UnknownNameIsAnsweredAtOnce) {
    const auto& table = bridge::CommandTable::global();
    bridge::Dispatcher dispatcher(nullptr, table);
    std::optional<bridge::Answer> answer;
    EXPECT_FALSE(dispatcher.dispatch("no_such_command", json::Value::object(), "main",
                                     [&](bridge::Answer a) { answer = std::move(a); }));
    ASSERT_TRUE(answer.has_value());
    ASSERT_FALSE(answer->has_value());
    EXPECT_EQ(answer->error(), "Command no_such_command not found");
}

}  // namespace
