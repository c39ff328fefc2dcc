// Every command of the console, with its run kind and its body: one row per command, grouped
// by family. A family's bodies come from its header commands/<family>_commands.hpp (namespace
// `handlers`, one function per command, named like it). A name not in the table answers
// "Command <name> not found".

#include "manager/bridge/command_table.hpp"
#include "manager/commands/assistant_session_commands.hpp"
#include "manager/commands/assistant_update_commands.hpp"
#include "manager/commands/ccs_commands.hpp"
#include "manager/commands/cloud_connection_commands.hpp"
#include "manager/commands/context_commands.hpp"
#include "manager/commands/diagnostics_commands.hpp"
#include "manager/commands/env_conflicts_commands.hpp"
#include "manager/commands/image_skill_commands.hpp"
#include "manager/commands/install_commands.hpp"
#include "manager/commands/launch_commands.hpp"
#include "manager/commands/local_sessions_commands.hpp"
#include "manager/commands/overview_commands.hpp"
#include "manager/commands/practice_installers_commands.hpp"
#include "manager/commands/provider_sync_commands.hpp"
#include "manager/commands/relay_commands.hpp"
#include "manager/commands/relay_upstream_commands.hpp"
#include "manager/commands/settings_commands.hpp"
#include "manager/commands/shell_commands.hpp"
#include "manager/commands/stepwise_commands.hpp"
#include "manager/commands/user_script_commands.hpp"
#include "manager/commands/watcher_commands.hpp"
#include "manager/commands/window_commands.hpp"
#include "manager/commands/zed_remote_commands.hpp"

namespace bridge {

std::vector<Command> command_list() {
    constexpr Exec sync = Exec::sync;
    constexpr Exec async = Exec::async;
    constexpr Exec blocking = Exec::async_blocking;
    // clang-format off
    return {
        // window (manager/commands/window_commands.hpp)
        {"update_tray_labels", sync, handlers::update_tray_labels},
        {"manager_hide_to_tray", sync, handlers::manager_hide_to_tray},
        {"manager_exit_app", sync, handlers::manager_exit_app},
        // shell (manager/commands/shell_commands.hpp)
        {"desktop_capabilities", sync, handlers::desktop_capabilities},
        {"backend_version", sync, handlers::backend_version},
        {"open_external_url", sync, handlers::open_external_url},
        // settings (manager/commands/settings_commands.hpp)
        {"load_settings", sync, handlers::load_settings},
        {"save_settings", sync, handlers::save_settings},
        {"reset_settings", sync, handlers::reset_settings},
        {"reset_image_overlay_settings", sync, handlers::reset_image_overlay_settings},
        // watcher (manager/commands/watcher_commands.hpp)
        {"load_watcher_state", sync, handlers::load_watcher_state},
        {"enable_watcher", sync, handlers::enable_watcher},
        {"disable_watcher", sync, handlers::disable_watcher},
        {"install_watcher", sync, handlers::install_watcher},
        {"uninstall_watcher", sync, handlers::uninstall_watcher},
        // assistant_session (manager/commands/assistant_session_commands.hpp)
        {"load_assistant_session", async, handlers::load_assistant_session},
        {"save_assistant_session", async, handlers::save_assistant_session},
        {"clear_assistant_session", async, handlers::clear_assistant_session},
        // relay (manager/commands/relay_commands.hpp)
        {"relay_status", sync, handlers::relay_status},
        {"apply_relay_injection", sync, handlers::apply_relay_injection},
        {"apply_pure_api_injection", sync, handlers::apply_pure_api_injection},
        {"clear_relay_injection", sync, handlers::clear_relay_injection},
        {"switch_relay_profile", sync, handlers::switch_relay_profile},
        {"read_relay_files", sync, handlers::read_relay_files},
        {"save_relay_file", sync, handlers::save_relay_file},
        {"extract_relay_common_config", sync, handlers::extract_relay_common_config},
        {"backfill_relay_profile_from_live", sync, handlers::backfill_relay_profile_from_live},
        // context (manager/commands/context_commands.hpp)
        {"list_context_entries", sync, handlers::list_context_entries},
        {"upsert_context_entry", sync, handlers::upsert_context_entry},
        {"delete_context_entry", sync, handlers::delete_context_entry},
        {"read_live_context_entries", sync, handlers::read_live_context_entries},
        {"sync_live_context_entries", sync, handlers::sync_live_context_entries},
        // env_conflicts (manager/commands/env_conflicts_commands.hpp)
        {"check_env_conflicts", sync, handlers::check_env_conflicts},
        {"remove_env_conflicts", sync, handlers::remove_env_conflicts},
        // ccs (manager/commands/ccs_commands.hpp)
        {"load_ccs_providers", sync, handlers::load_ccs_providers},
        {"import_ccs_providers", sync, handlers::import_ccs_providers},
        // relay_upstream (manager/commands/relay_upstream_commands.hpp)
        {"fetch_relay_profile_models", async, handlers::fetch_relay_profile_models},
        {"diagnose_relay_profile", async, handlers::diagnose_relay_profile},
        {"test_relay_profile", async, handlers::test_relay_profile},
        // cloud_connection (manager/commands/cloud_connection_commands.hpp)
        {"check_pellory_connection", async, handlers::check_pellory_connection},
        {"provision_pellory_connection", async, handlers::provision_pellory_connection},
        {"switch_pellory_channel", async, handlers::switch_pellory_channel},
        // local_sessions (manager/commands/local_sessions_commands.hpp)
        {"list_local_sessions", sync, handlers::list_local_sessions},
        {"delete_local_session", sync, handlers::delete_local_session},
        {"export_local_sessions", sync, handlers::export_local_sessions},
        // provider_sync (manager/commands/provider_sync_commands.hpp)
        {"sync_providers_now", blocking, handlers::sync_providers_now},
        {"load_provider_sync_targets", blocking, handlers::load_provider_sync_targets},
        // overview (manager/commands/overview_commands.hpp)
        {"load_overview", blocking, handlers::load_overview},
        // launch (manager/commands/launch_commands.hpp)
        {"select_macos_codex", async, handlers::select_macos_codex},
        {"launch_macos_codex", blocking, handlers::launch_macos_codex},
        {"launch_codex_native", async, handlers::launch_codex_native},
        {"restart_codex_native", async, handlers::restart_codex_native},
        // install (manager/commands/install_commands.hpp)
        {"prepare_codex_install", async, handlers::prepare_codex_install},
        {"install_codex_from_server", async, handlers::install_codex_from_server},
        {"install_entrypoints", blocking, handlers::install_entrypoints},
        {"repair_shortcuts", blocking, handlers::repair_shortcuts},
        {"uninstall_entrypoints", blocking, handlers::uninstall_entrypoints},
        // image_skill (manager/commands/image_skill_commands.hpp)
        {"install_image_skill", blocking, handlers::install_image_skill},
        {"image_skill_status", blocking, handlers::image_skill_status},
        // practice_installers (manager/commands/practice_installers_commands.hpp)
        {"practice_installer_catalog", async, handlers::practice_installer_catalog},
        {"practice_installer_prompt", async, handlers::practice_installer_prompt},
        {"save_practice_installer", blocking, handlers::save_practice_installer},
        // user_scripts (manager/commands/user_script_commands.hpp)
        {"delete_user_script", sync, handlers::delete_user_script},
        {"set_user_script_enabled", sync, handlers::set_user_script_enabled},
        {"open_vantrel_skill", sync, handlers::open_vantrel_skill},
        // stepwise (manager/commands/stepwise_commands.hpp)
        {"test_stepwise_settings", async, handlers::test_stepwise_settings},
        // zed_remote (manager/commands/zed_remote_commands.hpp)
        {"list_zed_remote_projects", sync, handlers::list_zed_remote_projects},
        {"open_zed_remote", sync, handlers::open_zed_remote},
        {"forget_zed_remote_project", sync, handlers::forget_zed_remote_project},
        // assistant_update (manager/commands/assistant_update_commands.hpp)
        {"check_assistant_update", async, handlers::check_assistant_update},
        {"start_assistant_update", async, handlers::start_assistant_update},
        {"assistant_update_status", sync, handlers::assistant_update_status},
        {"cancel_assistant_update", sync, handlers::cancel_assistant_update},
        {"snooze_assistant_update", sync, handlers::snooze_assistant_update},
        // diagnostics (manager/commands/diagnostics_commands.hpp)
        {"write_diagnostic_event", sync, handlers::write_diagnostic_event},
        {"read_latest_logs", sync, handlers::read_latest_logs},
        {"copy_diagnostics", sync, handlers::copy_diagnostics},
        {"load_diagnostic_upload_preferences", sync, handlers::load_diagnostic_upload_preferences},
        {"set_diagnostic_upload_consent", sync, handlers::set_diagnostic_upload_consent},
        {"flush_diagnostic_upload_queue", async, handlers::flush_diagnostic_upload_queue},
        {"upload_recent_error_logs", async, handlers::upload_recent_error_logs},
    };
    // clang-format on
}

}  // namespace bridge
