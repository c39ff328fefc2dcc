#include "manager/app/main_window.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace app {
namespace {

std::atomic<bool> g_app_exiting{false};

std::vector<platform::MenuItem> tray_menu(std::string_view show_text, std::string_view quit_text) {
    return {
        platform::MenuItem{std::string(k_tray_show_main), std::string(show_text), true},
        platform::MenuItem{std::string(k_tray_quit_app), std::string(quit_text), true},
    };
}

}  // namespace

bool app_exiting() { return g_app_exiting.load(std::memory_order_acquire); }
void set_app_exiting() { g_app_exiting.store(true, std::memory_order_release); }
void reset_app_exiting_for_tests() { g_app_exiting.store(false, std::memory_order_release); }

platform::WindowSpec main_window_spec(const std::optional<platform::Monitor>& monitor) {
    platform::WindowSpec spec;
    spec.label = std::string(k_main_window);
    spec.page = "/index.html";
    spec.title = std::string(k_window_title);
    int h = 720;
    if (monitor && monitor->scale > 0) {
        const double logical = static_cast<double>(monitor->physical_height) / monitor->scale;
        h = std::clamp(static_cast<int>(std::floor(logical)) - 100, 480, 820);
    }
    spec.inner = {960, h};
    spec.min = {960, std::min(h, 720)};
    spec.max = {960, 2160};
    return spec;
}

tessalo::Result<void> setup_main_window(platform::Shell& shell) {
    const auto spec = main_window_spec(shell.primary_monitor());
    TESSALO_TRY(shell.create_window(spec));
    TESSALO_TRY(install_tray(shell));
    TESSALO_TRY(shell.set_default_app_menu());
    TESSALO_TRY(register_main_window_events(shell, spec.label));
    return {};
}

tessalo::Result<void> install_tray(platform::Shell& shell) {
    platform::TraySpec tray;
    tray.id = std::string(k_tray_id);
    tray.menu = tray_menu(k_tray_show_text, k_tray_quit_text);
    tray.menu_on_left_click = false;
    tray.on_menu = [&shell](const std::string& id) {
        if (id == k_tray_quit_app)
            exit_app(shell);
        else if (id == k_tray_show_main)
            show_main_window(shell);
    };
    tray.on_icon = [&shell](const platform::TrayIconEvent& event) {
        using Kind = platform::TrayIconEvent::Kind;
        if (event.button != platform::MouseButton::left) return;
        const bool click_up = event.kind == Kind::click && event.state == platform::ButtonState::up;
        if (click_up || event.kind == Kind::double_click) show_main_window(shell);
    };
    return shell.install_tray(std::move(tray));
}

void show_main_window(platform::Shell& shell) {
    if (!shell.has_window(k_main_window)) return;
    (void)shell.unminimize_window(k_main_window);
    (void)shell.show_window(k_main_window);
    (void)shell.focus_window(k_main_window);
}

tessalo::Result<void> register_main_window_events(platform::Shell& shell, std::string_view label) {
    std::string owned(label);
    return shell.on_close_requested(label, [&shell, owned] {
        if (app_exiting()) return true;
        // Without any tray there is no way back to a hidden window and no "退出" to reach:
        // the close request quits, as that menu item would. The exit runs after this handler
        // has returned, so the loop does not end inside the window's own close signal.
        if (!shell.tray_host_available()) {
            shell.post([&shell] { exit_app(shell); });
            return false;
        }
        (void)shell.hide_window(owned);
        return false;
    });
}

void update_tray_labels(platform::Shell& shell, std::string_view show_text, std::string_view quit_text,
                        std::string_view window_title) {
    if (shell.has_tray(k_tray_id)) (void)shell.set_tray_menu(k_tray_id, tray_menu(show_text, quit_text));
    if (shell.has_window(k_main_window)) (void)shell.set_window_title(k_main_window, window_title);
}

void exit_app(platform::Shell& shell) {
    set_app_exiting();
    shell.exit(0);
}

void on_run_event(platform::Shell& shell, platform::RunEvent event) {
    if (event == platform::RunEvent::reopen) show_main_window(shell);
}

}  // namespace app
