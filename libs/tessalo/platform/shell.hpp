#pragma once
// The desktop shell: windows with a web view, the tray, dialogs, events to the page, exit.
//
// The manager talks to the operating system's window system only through this interface.
// `make_gtk_shell` (GTK 3 + WebKitGTK) is the real one; `FakeShell` (fake_shell.hpp) records
// calls and lets tests inject clicks, close requests and dialog answers. Everything here is
// called on the main thread, except `Reply` objects, `post` and `emit`, which any thread may use.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessalo/base/result.hpp"

namespace platform {

/// The primary monitor as the window system reports it.
struct Monitor {
    int physical_width = 0;   ///< pixels
    int physical_height = 0;  ///< pixels
    double scale = 1.0;       ///< physical pixels per logical point
};

/// A logical size in points.
struct Size {
    int width = 0;
    int height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

/// One window to create.
struct WindowSpec {
    std::string label;  ///< unique, e.g. "main"
    std::string page;   ///< path of the embedded page, e.g. "/index.html"
    std::string title;
    Size inner;
    Size min;
    Size max;
};

/// One item of a tray menu.
struct MenuItem {
    std::string id;
    std::string text;
    bool enabled = true;
    friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

enum class MouseButton : std::uint8_t { left, right, middle, other };
enum class ButtonState : std::uint8_t { up, down };

/// An event of the tray icon itself (not of its menu).
struct TrayIconEvent {
    enum class Kind : std::uint8_t { click, double_click, enter, move, leave };
    Kind kind = Kind::click;
    MouseButton button = MouseButton::left;
    ButtonState state = ButtonState::up;
};

/// The tray icon to install.
struct TraySpec {
    std::string id;
    std::vector<MenuItem> menu;
    /// False: the menu never opens on a left click (it opens on the secondary click).
    bool menu_on_left_click = false;
    std::function<void(const std::string& item_id)> on_menu;
    std::function<void(const TrayIconEvent&)> on_icon;
};

enum class DialogKind : std::uint8_t { message, ask, confirm, open, save };

/// A native dialog. `open` may pick folders and several files; filters are name + extensions.
struct DialogSpec {
    DialogKind kind = DialogKind::message;
    std::string title;
    std::string message;
    bool directory = false;
    bool multiple = false;
    std::string default_path;
    struct Filter {
        std::string name;
        std::vector<std::string> extensions;
    };
    std::vector<Filter> filters;
};

/// What the user answered: `confirmed` for message/ask/confirm, `paths` for open/save
/// (empty when cancelled).
struct DialogAnswer {
    bool confirmed = false;
    std::vector<std::string> paths;
    friend bool operator==(const DialogAnswer&, const DialogAnswer&) = default;
};

/// Events of the application's run loop that the start-up may act on.
enum class RunEvent : std::uint8_t {
    ready,   ///< the loop started (after the set-up step)
    reopen,  ///< the user re-opened the running application (dock icon on macOS; nothing
             ///< on this platform reports it, the hook is kept for the day something does)
    exit_requested,
};

/// Answers one bridge call. Thread-safe; the first call wins, later ones are ignored.
class Reply {
public:
    using Sink = std::function<void(bool ok, std::string text)>;
    Reply() = default;
    explicit Reply(Sink sink);
    /// The answer: JSON text the page parses.
    void ok(std::string json_text) const;
    /// A rejection: plain text.
    void err(std::string text) const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

/// One call from the page: `window.__TESSALO__.invoke(name, args)`.
struct Invoke {
    std::string window;     ///< label of the calling window
    std::string command;    ///< command name
    std::string args_json;  ///< the argument object as JSON text ("{}" when none was given)
};

/// One embedded file of the console.
struct Asset {
    std::string_view path;  ///< "/index.html"
    std::string_view mime;
    std::string_view brotli;  ///< compressed bytes
    std::size_t size = 0;     ///< decompressed size
};

/// The manager window's application id (its program name and window class): the installed
/// desktop entry is named after it and matches windows by it.
inline constexpr std::string_view MANAGER_APP_ID = "com.pellory.assistant.manager";

/// The shell's configuration, given when it is made.
struct ShellConfig {
    std::string app_id = std::string(MANAGER_APP_ID);
    std::string scheme = "tessalo";  ///< the console's URI scheme; the origin is scheme://app
    std::string host = "app";
    std::string content_security_policy;
    /// Looks up an embedded file by path; none gives 404.
    std::function<const Asset*(std::string_view path)> assets;
    /// Dev builds only: switches WebKit's sandbox off (needed as root in some containers).
    bool disable_sandbox = false;
    /// Prints "tessalo: first paint at <epoch ms> ms" on standard error when the page reports
    /// its first paint, and "tessalo: console interactive at <epoch ms> ms" when the console
    /// reports its first view drawn with its handlers attached (the start-up benchmark reads
    /// both).
    bool report_first_paint = false;
    /// Copies the page's console messages to standard output (dev builds).
    bool console_to_stdout = false;
};

class Shell {
public:
    using SetupStep = std::function<tessalo::Result<void>(Shell&)>;
    using RunEventHandler = std::function<void(Shell&, RunEvent)>;
    using InvokeHandler = std::function<void(const Invoke&, Reply)>;
    /// Returns true to let the close go ahead, false to cancel it.
    using CloseHandler = std::function<bool()>;

    virtual ~Shell();

    /// Every bridge call goes here (the command dispatcher).
    void set_invoke_handler(InvokeHandler handler);
    /// Runs `setup` once when the loop starts, then the loop until `exit`. A failed set-up
    /// ends the loop at once with that error. Returns the exit code.
    tessalo::Result<int> run(SetupStep setup, RunEventHandler on_event);
    /// Asks the loop to end with `code`: windows are asked to close (their close handlers
    /// run), then the loop ends.
    void exit(int code);
    /// Runs `task` on the main thread (any thread may call this).
    void post(std::function<void()> task);

    // Windows. Operations on a label that does not exist fail (nothing happens).
    tessalo::Result<void> create_window(const WindowSpec& spec);
    [[nodiscard]] bool has_window(std::string_view label) const;
    tessalo::Result<void> show_window(std::string_view label);
    tessalo::Result<void> hide_window(std::string_view label);
    tessalo::Result<void> unminimize_window(std::string_view label);
    tessalo::Result<void> focus_window(std::string_view label);
    tessalo::Result<void> set_window_title(std::string_view label, std::string_view title);
    /// Attaches the handler that decides on every close request of the window.
    tessalo::Result<void> on_close_requested(std::string_view label, CloseHandler handler);

    // Tray.
    tessalo::Result<void> install_tray(TraySpec spec);
    [[nodiscard]] bool has_tray(std::string_view id) const;
    /// Whether the desktop shows trays at all: an XEmbed tray host or a StatusNotifier
    /// watcher on the session bus. Without one a hidden window could never be brought back.
    [[nodiscard]] bool tray_host_available() const;
    tessalo::Result<void> set_tray_menu(std::string_view id, std::vector<MenuItem> menu);

    /// The platform's default application menu (nothing to add on this platform).
    tessalo::Result<void> set_default_app_menu();

    /// The primary monitor, none when the window system reports none.
    [[nodiscard]] std::optional<Monitor> primary_monitor() const;

    /// Sends an event to every listener of every window (any thread).
    void emit(std::string_view event, std::string payload_json);

    /// Shows a native dialog; `done` runs on the main thread with the answer.
    void show_dialog(DialogSpec spec, std::function<void(DialogAnswer)> done);

protected:
    Shell() = default;
    InvokeHandler m_invoke;

    virtual tessalo::Result<int> run_impl(SetupStep setup, RunEventHandler on_event) = 0;
    virtual void exit_impl(int code) = 0;
    virtual void post_impl(std::function<void()> task) = 0;
    virtual tessalo::Result<void> create_window_impl(const WindowSpec& spec) = 0;
    [[nodiscard]] virtual bool has_window_impl(std::string_view label) const = 0;
    virtual tessalo::Result<void> show_window_impl(std::string_view label) = 0;
    virtual tessalo::Result<void> hide_window_impl(std::string_view label) = 0;
    virtual tessalo::Result<void> unminimize_window_impl(std::string_view label) = 0;
    virtual tessalo::Result<void> focus_window_impl(std::string_view label) = 0;
    virtual tessalo::Result<void> set_window_title_impl(std::string_view label, std::string_view title) = 0;
    virtual tessalo::Result<void> on_close_requested_impl(std::string_view label, CloseHandler handler) = 0;
    virtual tessalo::Result<void> install_tray_impl(TraySpec spec) = 0;
    [[nodiscard]] virtual bool has_tray_impl(std::string_view id) const = 0;
    [[nodiscard]] virtual bool tray_host_available_impl() const = 0;
    virtual tessalo::Result<void> set_tray_menu_impl(std::string_view id, std::vector<MenuItem> menu) = 0;
    virtual tessalo::Result<void> set_default_app_menu_impl() = 0;
    [[nodiscard]] virtual std::optional<Monitor> primary_monitor_impl() const = 0;
    virtual void emit_impl(std::string_view event, std::string payload_json) = 0;
    virtual void show_dialog_impl(DialogSpec spec, std::function<void(DialogAnswer)> done) = 0;
};

/// The GTK 3 + WebKitGTK shell; fails when no display can be opened.
[[nodiscard]] tessalo::Result<std::unique_ptr<Shell>> make_gtk_shell(ShellConfig config);

/// WebKit's switch for its DMA-BUF renderer.
inline constexpr const char* k_disable_dmabuf_renderer = "WEBKIT_DISABLE_DMABUF_RENDERER";
/// JavaScriptCore's switch for its JIT compilers (the web process inherits it).
inline constexpr const char* k_javascript_jit = "JSC_useJIT";

/// Sets WEBKIT_DISABLE_DMABUF_RENDERER=1 and JSC_useJIT=0 in the process environment, each
/// unless the user set it (to any value). Call it first thing in `main`, before GTK starts and
/// before any thread runs; the environment snapshot (`platform::env`) keeps the user's
/// environment.
void prepare_web_view_environment();

/// Decompresses one embedded file.
[[nodiscard]] tessalo::Result<std::string> decompress_asset(const Asset& asset);

/// The page-side bridge: installs `window.__TESSALO__` {invoke, listen, openDialog}. The
/// shell adds it as a user script at document start; `handler` is the script-message handler's
/// name.
[[nodiscard]] std::string bridge_script(std::string_view handler);

/// Whether `uri` is a page of the console's own origin (`scheme://host/...`): only those pages
/// may use the bridge.
[[nodiscard]] bool is_console_uri(std::string_view uri, const ShellConfig& config);

/// The dialog options the page passes to `openDialog`, read leniently (unknown keys ignored).
[[nodiscard]] tessalo::Result<DialogSpec> parse_dialog_options(std::string_view json_text);
/// The dialog answer as the page receives it: true/false for message, ask and confirm; a path,
/// a list of paths, or null for open and save.
[[nodiscard]] std::string dialog_answer_json(const DialogSpec& spec, const DialogAnswer& answer);

}  // namespace platform
