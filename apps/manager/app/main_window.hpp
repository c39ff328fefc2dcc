#pragma once
// The one window "main", the tray and close-to-tray.
//
// The quit flag is the only process-wide state here: closing the window hides it until the flag
// is set by the tray's quit item or `manager_exit_app`, after which the next close goes ahead.

#include <optional>
#include <string>
#include <string_view>

#include "tessalo/base/result.hpp"
#include "tessalo/platform/shell.hpp"

namespace app {

inline constexpr std::string_view k_main_window = "main";
inline constexpr std::string_view k_window_title = "Pellory 助手管理控制台";
inline constexpr std::string_view k_tray_id = "tessalo_tray";
inline constexpr std::string_view k_tray_show_main = "tray_show_main";
inline constexpr std::string_view k_tray_quit_app = "tray_quit_app";
inline constexpr std::string_view k_tray_show_text = "显示主窗口";
inline constexpr std::string_view k_tray_quit_text = "退出程序";

/// The quit flag (`APP_EXITING`): set with release ordering, read with acquire ordering.
[[nodiscard]] bool app_exiting();
void set_app_exiting();
/// Tests only: puts the flag back to false (the application never does).
void reset_app_exiting_for_tests();

/// The window description: label, page, title and the sizes for `monitor` (none: 960 x 720).
[[nodiscard]] platform::WindowSpec main_window_spec(const std::optional<platform::Monitor>& monitor);

/// The set-up step the shell runs when its loop starts: window, tray, application menu, close rule.
tessalo::Result<void> setup_main_window(platform::Shell& shell);
/// Creates the tray with its two items and handlers.
tessalo::Result<void> install_tray(platform::Shell& shell);
/// Un-minimises, shows and focuses "main"; each step's failure is ignored. No window: nothing.
void show_main_window(platform::Shell& shell);
/// Attaches the close rule to the window `label`.
tessalo::Result<void> register_main_window_events(platform::Shell& shell, std::string_view label);
/// Relabels the tray menu (same ids) and retitles "main"; failures are not reported.
void update_tray_labels(platform::Shell& shell, std::string_view show_text, std::string_view quit_text,
                        std::string_view window_title);
/// Sets the quit flag and asks the shell to exit with code 0.
void exit_app(platform::Shell& shell);
/// What the start-up's run-event handler does (the dock re-open shows the window).
void on_run_event(platform::Shell& shell, platform::RunEvent event);

}  // namespace app
