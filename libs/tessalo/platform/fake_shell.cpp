#include "tessalo/platform/fake_shell.hpp"

#include <algorithm>

namespace platform {

using tessalo::fail;
using tessalo::Result;

void FakeShell::record(std::string call) {
    std::lock_guard lock(m_mutex);
    m_calls.push_back(std::move(call));
}

bool FakeShell::fails(std::string_view op) const {
    return std::find(failing.begin(), failing.end(), op) != failing.end();
}

FakeShell::Window* FakeShell::find(std::string_view label) {
    auto it = m_windows.find(label);
    return it == m_windows.end() || it->second.destroyed ? nullptr : &it->second;
}

const FakeShell::Window* FakeShell::window(std::string_view label) const {
    auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : &it->second;
}

const FakeShell::Tray* FakeShell::tray(std::string_view id) const {
    auto it = m_trays.find(id);
    return it == m_trays.end() ? nullptr : &it->second;
}

std::vector<std::string> FakeShell::calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
}

std::vector<FakeShell::Emitted> FakeShell::emitted() const {
    std::lock_guard lock(m_mutex);
    return m_emitted;
}

bool FakeShell::request_close(std::string_view label) {
    record("request_close " + std::string(label));
    Window* w = find(label);
    if (!w) return false;
    if (w->on_close && !w->on_close()) return false;
    w->destroyed = true;
    w->visible = false;
    return true;
}

void FakeShell::click_tray_menu(std::string_view tray_id, std::string_view item_id) {
    auto it = m_trays.find(tray_id);
    if (it == m_trays.end() || !it->second.spec.on_menu) return;
    it->second.spec.on_menu(std::string(item_id));
}

void FakeShell::tray_icon_event(std::string_view tray_id, TrayIconEvent event) {
    auto it = m_trays.find(tray_id);
    if (it == m_trays.end() || !it->second.spec.on_icon) return;
    it->second.spec.on_icon(event);
}

void FakeShell::minimize(std::string_view label) {
    if (Window* w = find(label)) {
        w->minimized = true;
        w->focused = false;
    }
}

std::optional<std::pair<bool, std::string>> FakeShell::page_invoke(std::string window, std::string command,
                                                                   std::string args_json) {
    if (!m_invoke) return std::pair{false, std::string("no invoke handler")};
    auto answer = std::make_shared<std::optional<std::pair<bool, std::string>>>();
    Reply reply([answer](bool ok, std::string text) { *answer = std::pair{ok, std::move(text)}; });
    m_invoke(Invoke{std::move(window), std::move(command), std::move(args_json)}, reply);
    return *answer;
}

void FakeShell::drain() {
    for (;;) {
        std::vector<std::function<void()>> tasks;
        {
            std::lock_guard lock(m_mutex);
            tasks.swap(m_posted);
        }
        if (tasks.empty()) return;
        for (auto& task : tasks) task();
    }
}

void FakeShell::fire(RunEvent event) {
    if (m_on_event) m_on_event(*this, event);
}

Result<int> FakeShell::run_impl(SetupStep setup, RunEventHandler on_event) {
    record("run");
    m_on_event = std::move(on_event);
    if (auto r = setup(*this); !r) return std::unexpected(r.error());
    fire(RunEvent::ready);
    drain();
    return m_exit_code.value_or(0);
}

void FakeShell::exit_impl(int code) {
    record("exit " + std::to_string(code));
    // Like the real shell: every window is asked to close, then the loop ends whatever they say.
    for (auto& [label, w] : m_windows) {
        if (w.destroyed) continue;
        if (w.on_close) (void)w.on_close();
        w.destroyed = true;
        w.visible = false;
    }
    if (!m_exit_code) m_exit_code = code;
}

void FakeShell::post_impl(std::function<void()> task) {
    std::lock_guard lock(m_mutex);
    m_posted.push_back(std::move(task));
}

Result<void> FakeShell::create_window_impl(const WindowSpec& spec) {
    record("create_window " + spec.label);
    if (fails("create_window")) return fail("create_window failed");
    m_windows[spec.label] = Window{spec, true, false, true, false, {}};
    return {};
}

bool FakeShell::has_window_impl(std::string_view label) const {
    auto it = m_windows.find(label);
    return it != m_windows.end() && !it->second.destroyed;
}

Result<void> FakeShell::show_window_impl(std::string_view label) {
    record("show_window " + std::string(label));
    if (fails("show_window")) return fail("show_window failed");
    find(label)->visible = true;
    return {};
}

Result<void> FakeShell::hide_window_impl(std::string_view label) {
    record("hide_window " + std::string(label));
    if (fails("hide_window")) return fail("hide_window failed");
    Window* w = find(label);
    w->visible = false;
    w->focused = false;
    return {};
}

Result<void> FakeShell::unminimize_window_impl(std::string_view label) {
    record("unminimize_window " + std::string(label));
    if (fails("unminimize_window")) return fail("unminimize_window failed");
    find(label)->minimized = false;
    return {};
}

Result<void> FakeShell::focus_window_impl(std::string_view label) {
    record("focus_window " + std::string(label));
    if (fails("focus_window")) return fail("focus_window failed");
    find(label)->focused = true;
    return {};
}

Result<void> FakeShell::set_window_title_impl(std::string_view label, std::string_view title) {
    record("set_window_title " + std::string(label) + " " + std::string(title));
    if (fails("set_window_title")) return fail("set_window_title failed");
    find(label)->spec.title = std::string(title);
    return {};
}

Result<void> FakeShell::on_close_requested_impl(std::string_view label, CloseHandler handler) {
    record("on_close_requested " + std::string(label));
    find(label)->on_close = std::move(handler);
    return {};
}

Result<void> FakeShell::install_tray_impl(TraySpec spec) {
    record("install_tray " + spec.id);
    if (fails("install_tray")) return fail("install_tray failed");
    std::string id = spec.id;
    m_trays[id] = Tray{std::move(spec)};
    return {};
}

bool FakeShell::has_tray_impl(std::string_view id) const { return m_trays.contains(id); }

Result<void> FakeShell::set_tray_menu_impl(std::string_view id, std::vector<MenuItem> menu) {
    record("set_tray_menu " + std::string(id));
    if (fails("set_tray_menu")) return fail("set_tray_menu failed");
    m_trays.find(id)->second.spec.menu = std::move(menu);
    return {};
}

Result<void> FakeShell::set_default_app_menu_impl() {
    record("set_default_app_menu");
    if (fails("set_default_app_menu")) return fail("set_default_app_menu failed");
    m_app_menu = true;
    return {};
}

std::optional<Monitor> FakeShell::primary_monitor_impl() const { return monitor; }

void FakeShell::emit_impl(std::string_view event, std::string payload_json) {
    std::lock_guard lock(m_mutex);
    m_emitted.push_back({std::string(event), std::move(payload_json)});
}

void FakeShell::show_dialog_impl(DialogSpec spec, std::function<void(DialogAnswer)> done) {
    record("show_dialog " + spec.title);
    m_dialogs.push_back(spec);
    DialogAnswer answer;
    if (!dialog_answers.empty()) {
        answer = std::move(dialog_answers.front());
        dialog_answers.pop_front();
    }
    post_impl([done = std::move(done), answer = std::move(answer)] { done(answer); });
}

}  // namespace platform
