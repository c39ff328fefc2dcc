#pragma once
// A shell without a window system, for tests: it records every call, keeps the state a real
// shell would have (windows visible or hidden, titles, tray menus) and lets a test inject what
// the user does (tray clicks, close requests, dialog answers) and what the page calls.

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tessalo/platform/shell.hpp"

namespace platform {

class FakeShell : public Shell {
public:
    struct Window {
        WindowSpec spec;
        bool visible = true;
        bool minimized = false;
        bool focused = false;
        bool destroyed = false;
        CloseHandler on_close;
    };
    struct Tray {
        TraySpec spec;
    };
    struct Emitted {
        std::string event;
        std::string payload_json;
    };

    FakeShell() = default;

    // What the test sets up.
    std::optional<Monitor> monitor;
    /// Answers for the next dialogs, in order; a dialog without one is answered "cancelled".
    std::deque<DialogAnswer> dialog_answers;
    /// Fails the named operation ("create_window", "install_tray", "set_tray_menu",
    /// "set_default_app_menu", "show_window", "hide_window", ...) from now on.
    std::vector<std::string> failing;
    /// What `tray_host_available` answers (a desktop with a tray unless the test says not).
    bool tray_host = true;

    // What the user does.
    /// A close request (the window's close button): runs the close handler; returns whether
    /// the window closed.
    bool request_close(std::string_view label);
    /// Chooses a tray menu item.
    void click_tray_menu(std::string_view tray_id, std::string_view item_id);
    /// An event of the tray icon.
    void tray_icon_event(std::string_view tray_id, TrayIconEvent event);
    /// Minimises a window.
    void minimize(std::string_view label);
    /// The page calls `invoke`; returns the answer (ok, text) when it came synchronously.
    std::optional<std::pair<bool, std::string>> page_invoke(std::string window, std::string command,
                                                             std::string args_json);
    /// Runs the tasks posted to the "main thread" so far.
    void drain();
    /// Fires a run event at the handler given to `run`.
    void fire(RunEvent event);

    // What the test reads.
    [[nodiscard]] const Window* window(std::string_view label) const;
    [[nodiscard]] const Tray* tray(std::string_view id) const;
    [[nodiscard]] std::vector<std::string> calls() const;
    [[nodiscard]] std::vector<Emitted> emitted() const;
    [[nodiscard]] std::optional<int> exit_code() const { return m_exit_code; }
    [[nodiscard]] bool app_menu_set() const { return m_app_menu; }
    [[nodiscard]] const std::vector<DialogSpec>& dialogs() const { return m_dialogs; }

protected:
    tessalo::Result<int> run_impl(SetupStep setup, RunEventHandler on_event) override;
    void exit_impl(int code) override;
    void post_impl(std::function<void()> task) override;
    tessalo::Result<void> create_window_impl(const WindowSpec& spec) override;
    [[nodiscard]] bool has_window_impl(std::string_view label) const override;
    tessalo::Result<void> show_window_impl(std::string_view label) override;
    tessalo::Result<void> hide_window_impl(std::string_view label) override;
    tessalo::Result<void> unminimize_window_impl(std::string_view label) override;
    tessalo::Result<void> focus_window_impl(std::string_view label) override;
    tessalo::Result<void> set_window_title_impl(std::string_view label, std::string_view title) override;
    tessalo::Result<void> on_close_requested_impl(std::string_view label, CloseHandler handler) override;
    tessalo::Result<void> install_tray_impl(TraySpec spec) override;
    [[nodiscard]] bool has_tray_impl(std::string_view id) const override;
    [[nodiscard]] bool tray_host_available_impl() const override { return tray_host; }
    tessalo::Result<void> set_tray_menu_impl(std::string_view id, std::vector<MenuItem> menu) override;
    tessalo::Result<void> set_default_app_menu_impl() override;
    [[nodiscard]] std::optional<Monitor> primary_monitor_impl() const override;
    void emit_impl(std::string_view event, std::string payload_json) override;
    void show_dialog_impl(DialogSpec spec, std::function<void(DialogAnswer)> done) override;

private:
    void record(std::string call);
    [[nodiscard]] bool fails(std::string_view op) const;
    Window* find(std::string_view label);

    mutable std::mutex m_mutex;  // guards m_calls, m_emitted, m_posted (other threads may emit/post)
    std::vector<std::string> m_calls;
    std::vector<Emitted> m_emitted;
    std::vector<std::function<void()>> m_posted;
    std::map<std::string, Window, std::less<>> m_windows;
    std::map<std::string, Tray, std::less<>> m_trays;
    std::vector<DialogSpec> m_dialogs;
    RunEventHandler m_on_event;
    std::optional<int> m_exit_code;
    bool m_app_menu = false;
};

}  // namespace platform
