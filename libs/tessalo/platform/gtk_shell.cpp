// The GTK 3 + WebKitGTK shell: one GtkWindow with a WebKitWebView per window label, the console
// served from the embedded files under a custom secure scheme, the page bridge as a user script
// plus a script-message handler, the tray (gtk_tray.cpp) and native dialogs.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include "tessalo/platform/gtk_tray.hpp"
#include "tessalo/platform/gtk_utils.hpp"
#include "tessalo/platform/clock.hpp"
#include "tessalo/platform/shell.hpp"

namespace platform {
namespace {

using gtk::adopt;
using gtk::g_bytes_ptr;
using gtk::g_error_ptr;
using gtk::g_object_ptr;
using gtk::g_str_ptr;
using tessalo::fail;
using tessalo::Result;

constexpr const char* k_handler = "tessalo";

std::string js_string(std::string_view text) {
    return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::int64_t now_epoch_ms() { return Clock::now_ms(); }

/// The application's window and tray icon: a small drawn mark, since the build ships no
/// image files of its own.
g_object_ptr<GdkPixbuf> make_app_icon() {
    g_object_ptr<GdkPixbuf> pixbuf(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 64, 64));
    if (!pixbuf) return pixbuf;
    gdk_pixbuf_fill(pixbuf.get(), 0x00000000);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf.get());
    for (int y = 4; y < 60; ++y)
        for (int x = 4; x < 60; ++x) {
            guchar* p = pixels + y * stride + x * 4;
            const bool mark = (x >= 18 && x < 46 && y >= 16 && y < 24) || (x >= 28 && x < 36 && y >= 16 && y < 50);
            p[0] = mark ? 0xff : 0x25;
            p[1] = mark ? 0xff : 0x63;
            p[2] = mark ? 0xff : 0xeb;
            p[3] = 0xff;
        }
    return pixbuf;
}

class GtkShell;

struct WindowEntry {
    GtkShell* shell = nullptr;
    std::string label;
    GtkWidget* window = nullptr;  // owned by GTK's toplevel list; destroyed on exit
    WebKitWebView* view = nullptr;
    g_object_ptr<WebKitUserContentManager> content;
    Shell::CloseHandler on_close;
};

class GtkShell final : public Shell {
public:
    explicit GtkShell(ShellConfig config) : m_config(std::move(config)) {}
    ~GtkShell() override;

    Result<void> init();

    // Called from GTK signal handlers.
    void serve(WebKitURISchemeRequest* request);
    void on_message(WindowEntry& entry, std::string_view text);
    bool on_delete(WindowEntry& entry);
    void on_destroyed(WindowEntry& entry);

protected:
    Result<int> run_impl(SetupStep setup, RunEventHandler on_event) override;
    void exit_impl(int code) override;
    void post_impl(std::function<void()> task) override;
    Result<void> create_window_impl(const WindowSpec& spec) override;
    bool has_window_impl(std::string_view label) const override;
    Result<void> show_window_impl(std::string_view label) override;
    Result<void> hide_window_impl(std::string_view label) override;
    Result<void> unminimize_window_impl(std::string_view label) override;
    Result<void> focus_window_impl(std::string_view label) override;
    Result<void> set_window_title_impl(std::string_view label, std::string_view title) override;
    Result<void> on_close_requested_impl(std::string_view label, CloseHandler handler) override;
    Result<void> install_tray_impl(TraySpec spec) override;
    bool has_tray_impl(std::string_view id) const override;
    bool tray_host_available_impl() const override { return gtk::tray_host_present(); }
    Result<void> set_tray_menu_impl(std::string_view id, std::vector<MenuItem> menu) override;
    Result<void> set_default_app_menu_impl() override;
    std::optional<Monitor> primary_monitor_impl() const override;
    void emit_impl(std::string_view event, std::string payload_json) override;
    void show_dialog_impl(DialogSpec spec, std::function<void(DialogAnswer)> done) override;

private:
    WindowEntry* find(std::string_view label) const;
    void run_script(WindowEntry& entry, const std::string& script);
    void answer(const std::string& label, std::int64_t id, bool ok, const std::string& text);
    void quit_loop();
    void finish(int code);

    ShellConfig m_config;
    g_object_ptr<WebKitWebContext> m_context;
    g_object_ptr<GdkPixbuf> m_icon;
    std::map<std::string, std::unique_ptr<WindowEntry>, std::less<>> m_windows;
    std::map<std::string, std::unique_ptr<gtk::Tray>, std::less<>> m_trays;
    SetupStep m_setup;
    RunEventHandler m_on_event;
    std::optional<tessalo::Error> m_setup_error;
    bool m_loop_running = false;
    bool m_exiting = false;
    bool m_first_paint_reported = false;
    bool m_interactive_reported = false;
    int m_exit_code = 0;
};

// --- signal trampolines ---------------------------------------------------------------------

void uri_scheme_cb(WebKitURISchemeRequest* request, gpointer data) { static_cast<GtkShell*>(data)->serve(request); }

void script_message_cb(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!value || !jsc_value_is_string(value)) return;
    g_str_ptr text(jsc_value_to_string(value));
    if (text) entry->shell->on_message(*entry, text.get());
}

gboolean delete_event_cb(GtkWidget*, GdkEvent*, gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    return entry->shell->on_delete(*entry) ? FALSE : TRUE;
}

void destroy_cb(GtkWidget*, gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    entry->shell->on_destroyed(*entry);
}

gboolean run_posted(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// --- set-up ------------------------------------------------------------------------------------

GtkShell::~GtkShell() {
    m_trays.clear();
    for (auto& [label, entry] : m_windows)
        if (entry->window) {
            g_signal_handlers_disconnect_by_data(entry->window, entry.get());
            gtk_widget_destroy(entry->window);
        }
}

Result<void> GtkShell::init() {
    if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open a display for the window");
    g_set_prgname(m_config.app_id.c_str());
    m_icon = make_app_icon();
    if (m_icon) gtk_window_set_default_icon(m_icon.get());

    m_context = g_object_ptr<WebKitWebContext>(webkit_web_context_new());
    if (!m_context) return fail("cannot create the web context");
    if (m_config.disable_sandbox) webkit_web_context_set_sandbox_enabled(m_context.get(), FALSE);
    webkit_web_context_register_uri_scheme(m_context.get(), m_config.scheme.c_str(), uri_scheme_cb, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_context.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, m_config.scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, m_config.scheme.c_str());
    return {};
}

// --- the embedded console ------------------------------------------------------------------

void GtkShell::serve(WebKitURISchemeRequest* request) {
    std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "/";
    if (auto q = path.find_first_of("?#"); q != std::string::npos) path.resize(q);
    if (path.empty() || path == "/") path = "/index.html";

    const Asset* asset = m_config.assets ? m_config.assets(path) : nullptr;
    std::optional<std::string> body;
    if (asset) {
        if (auto bytes = decompress_asset(*asset)) body = std::move(*bytes);
    }
    const bool found = body.has_value();
    if (!found) body = "not found";

    auto* heap = new std::string(std::move(*body));
    g_bytes_ptr bytes(g_bytes_new_with_free_func(heap->data(), heap->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, heap));
    g_object_ptr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
    g_object_ptr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
    webkit_uri_scheme_response_set_status(response.get(), found ? 200 : 404, nullptr);
    const std::string mime = found ? std::string(asset->mime) : std::string("text/plain");
    webkit_uri_scheme_response_set_content_type(response.get(), mime.c_str());
    // With explicit headers WebKit reads the type from them, so it is repeated here.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_set_content_type(headers, mime.c_str(), nullptr);
    if (!m_config.content_security_policy.empty())
        soup_message_headers_append(headers, "Content-Security-Policy", m_config.content_security_policy.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// --- the bridge ----------------------------------------------------------------------------

void GtkShell::run_script(WindowEntry& entry, const std::string& script) {
    if (!entry.view) return;
    webkit_web_view_evaluate_javascript(entry.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

void GtkShell::answer(const std::string& label, std::int64_t id, bool ok, const std::string& text) {
    WindowEntry* entry = find(label);
    if (!entry) return;
    run_script(*entry, "window.__TESSALO__&&window.__TESSALO__.__answer(" + std::to_string(id) + "," +
                           (ok ? "true" : "false") + "," + js_string(text) + ");");
}

void GtkShell::on_message(WindowEntry& entry, std::string_view text) {
    // The bridge belongs to the console's own origin: a page the view was navigated to
    // elsewhere gets the script too (it runs in every top frame) but no backend access.
    const char* uri = entry.view ? webkit_web_view_get_uri(entry.view) : nullptr;
    if (!uri || !is_console_uri(uri, m_config)) return;

    auto message = nlohmann::json::parse(text, nullptr, false);
    if (message.is_discarded() || !message.is_object()) return;
    const std::string kind = message.value("kind", std::string());
    if (kind == "paint" || kind == "interactive") {
        // The page's first paint and the console's first interactive view; the start-up
        // benchmark reads these lines.
        const bool paint = kind == "paint";
        bool& reported = paint ? m_first_paint_reported : m_interactive_reported;
        if (!reported && m_config.report_first_paint) {
            reported = true;
            std::fprintf(stderr, "tessalo: %s at %lld ms\n", paint ? "first paint" : "console interactive",
                         static_cast<long long>(now_epoch_ms()));
            std::fflush(stderr);
        }
        return;
    }
    auto id_it = message.find("id");
    if (id_it == message.end() || !id_it->is_number_integer()) return;
    const std::int64_t id = id_it->get<std::int64_t>();
    const std::string label = entry.label;

    // Answers may come from worker threads: they are marshalled back to the main loop.
    auto reply = Reply([this, label, id](bool ok, std::string text) {
        post([this, label, id, ok, text = std::move(text)] { answer(label, id, ok, text); });
    });

    if (kind == "invoke") {
        const std::string command = message.value("cmd", std::string());
        auto args = message.find("args");
        std::string args_json = args == message.end() || args->is_null()
                                    ? std::string("{}")
                                    : args->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        if (!m_invoke) {
            reply.err("Command " + command + " not found");
            return;
        }
        m_invoke(Invoke{label, command, std::move(args_json)}, reply);
        return;
    }
    if (kind == "dialog") {
        auto options = message.find("options");
        auto spec = parse_dialog_options(options == message.end() ? "{}" : options->dump());
        if (!spec) {
            reply.err(spec.error().message());
            return;
        }
        DialogSpec copy = *spec;
        show_dialog(std::move(*spec), [reply, copy](DialogAnswer a) { reply.ok(dialog_answer_json(copy, a)); });
        return;
    }
    reply.err("unknown bridge message");
}

void GtkShell::emit_impl(std::string_view event, std::string payload_json) {
    std::string script = "window.__TESSALO__&&window.__TESSALO__.__event(" + js_string(event) + "," +
                         js_string(payload_json) + ");";
    post([this, script = std::move(script)] {
        for (auto& [label, entry] : m_windows) run_script(*entry, script);
    });
}

// --- loop ----------------------------------------------------------------------------------

Result<int> GtkShell::run_impl(SetupStep setup, RunEventHandler on_event) {
    m_setup = std::move(setup);
    m_on_event = std::move(on_event);
    post([this] {
        auto r = m_setup(*this);
        if (!r) {
            m_setup_error = r.error();
            quit_loop();
            return;
        }
        if (m_on_event) m_on_event(*this, RunEvent::ready);
    });
    m_loop_running = true;
    gtk_main();
    m_loop_running = false;
    if (m_setup_error) return std::unexpected(*m_setup_error);
    return m_exit_code;
}

void GtkShell::quit_loop() {
    if (gtk_main_level() > 0) gtk_main_quit();
}

void GtkShell::exit_impl(int code) {
    // Always from the loop: the request may come from inside a bridge call of the very web view
    // that is about to be destroyed, or from a worker thread.
    post([this, code] { finish(code); });
}

void GtkShell::finish(int code) {
    if (m_exiting) return;
    m_exiting = true;
    m_exit_code = code;
    if (m_on_event) m_on_event(*this, RunEvent::exit_requested);
    // Every window hears its close request (its handler sees the quit flag), then goes.
    std::vector<GtkWidget*> doomed;
    for (auto& [label, entry] : m_windows) {
        if (entry->on_close) (void)entry->on_close();
        if (entry->window) doomed.push_back(entry->window);
    }
    for (GtkWidget* w : doomed) gtk_widget_destroy(w);
    m_trays.clear();
    quit_loop();
}

void GtkShell::post_impl(std::function<void()> task) {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(task)), delete_posted);
}

// --- windows -------------------------------------------------------------------------------

WindowEntry* GtkShell::find(std::string_view label) const {
    auto it = m_windows.find(label);
    return it == m_windows.end() || !it->second->window ? nullptr : it->second.get();
}

bool GtkShell::has_window_impl(std::string_view label) const { return find(label) != nullptr; }

Result<void> GtkShell::create_window_impl(const WindowSpec& spec) {
    auto entry = std::make_unique<WindowEntry>();
    entry->shell = this;
    entry->label = spec.label;

    entry->content = g_object_ptr<WebKitUserContentManager>(webkit_user_content_manager_new());
    const std::string script = bridge_script(k_handler);
    gtk::user_script_ptr user_script(
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(entry->content.get(), user_script.get());
    if (!webkit_user_content_manager_register_script_message_handler(entry->content.get(), k_handler))
        return fail("cannot register the bridge's message handler");
    const std::string signal = std::string("script-message-received::") + k_handler;
    g_signal_connect(entry->content.get(), signal.c_str(), G_CALLBACK(script_message_cb), entry.get());

    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_context.get(),
                                              "user-content-manager", entry->content.get(), nullptr));
    if (!view) return fail("cannot create the web view");
    entry->view = WEBKIT_WEB_VIEW(view);
    WebKitSettings* settings = webkit_web_view_get_settings(entry->view);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, m_config.console_to_stdout);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    // The console is a plain document: GPU compositing brings the GL stack (and, without a GPU,
    // the software rasteriser with LLVM) into both processes for no visible gain.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!window) return fail("cannot create the window");
    gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), spec.inner.width, spec.inner.height);
    GdkGeometry hints{};
    hints.min_width = spec.min.width;
    hints.min_height = spec.min.height;
    hints.max_width = spec.max.width;
    hints.max_height = spec.max.height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints,
                                  static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    if (m_icon) gtk_window_set_icon(GTK_WINDOW(window), m_icon.get());
    gtk_window_set_role(GTK_WINDOW(window), spec.label.c_str());
    gtk_container_add(GTK_CONTAINER(window), view);
    entry->window = window;
    g_signal_connect(window, "delete-event", G_CALLBACK(delete_event_cb), entry.get());
    g_signal_connect(window, "destroy", G_CALLBACK(destroy_cb), entry.get());

    const std::string uri = m_config.scheme + "://" + m_config.host + spec.page;
    webkit_web_view_load_uri(entry->view, uri.c_str());
    gtk_widget_show_all(window);
    m_windows[spec.label] = std::move(entry);
    return {};
}

bool GtkShell::on_delete(WindowEntry& entry) {
    if (m_exiting || !entry.on_close) return true;
    return entry.on_close();
}

void GtkShell::on_destroyed(WindowEntry& entry) {
    entry.window = nullptr;
    entry.view = nullptr;
}

Result<void> GtkShell::show_window_impl(std::string_view label) {
    WindowEntry* e = find(label);
    gtk_widget_show(e->window);
    return {};
}

Result<void> GtkShell::hide_window_impl(std::string_view label) {
    gtk_widget_hide(find(label)->window);
    return {};
}

Result<void> GtkShell::unminimize_window_impl(std::string_view label) {
    gtk_window_deiconify(GTK_WINDOW(find(label)->window));
    return {};
}

Result<void> GtkShell::focus_window_impl(std::string_view label) {
    gtk_window_present(GTK_WINDOW(find(label)->window));
    return {};
}

Result<void> GtkShell::set_window_title_impl(std::string_view label, std::string_view title) {
    gtk_window_set_title(GTK_WINDOW(find(label)->window), std::string(title).c_str());
    return {};
}

Result<void> GtkShell::on_close_requested_impl(std::string_view label, CloseHandler handler) {
    find(label)->on_close = std::move(handler);
    return {};
}

// --- tray, menu, monitor -------------------------------------------------------------------

Result<void> GtkShell::install_tray_impl(TraySpec spec) {
    std::string id = spec.id;
    auto tray = gtk::Tray::create(std::move(spec), m_icon.get());
    if (!tray) return std::unexpected(tray.error());
    m_trays[id] = std::move(*tray);
    return {};
}

bool GtkShell::has_tray_impl(std::string_view id) const { return m_trays.contains(id); }

Result<void> GtkShell::set_tray_menu_impl(std::string_view id, std::vector<MenuItem> menu) {
    return m_trays.find(id)->second->set_menu(std::move(menu));
}

Result<void> GtkShell::set_default_app_menu_impl() {
    // GTK 3 applications on Linux have no application menu bar by default; nothing to add.
    return {};
}

std::optional<Monitor> GtkShell::primary_monitor_impl() const {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) return std::nullopt;
    GdkRectangle geometry{};
    gdk_monitor_get_geometry(monitor, &geometry);  // logical points
    const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    return Monitor{geometry.width * scale, geometry.height * scale, static_cast<double>(scale)};
}

// --- dialogs -------------------------------------------------------------------------------

struct DialogState {
    DialogSpec spec;
    std::function<void(DialogAnswer)> done;
};

void message_response_cb(GtkDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<DialogState> state(static_cast<DialogState*>(data));
    DialogAnswer answer;
    answer.confirmed = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES;
    gtk_widget_destroy(GTK_WIDGET(dialog));
    state->done(std::move(answer));
}

void chooser_response_cb(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<DialogState> state(static_cast<DialogState*>(data));
    DialogAnswer answer;
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        for (GSList* it = files; it; it = it->next) {
            g_str_ptr name(static_cast<gchar*>(it->data));
            answer.paths.emplace_back(name.get());
        }
        g_slist_free(files);
    }
    // Drops the reference gtk_file_chooser_native_new gave us.
    g_object_ptr<GtkFileChooserNative> owned(GTK_FILE_CHOOSER_NATIVE(dialog));
    state->done(std::move(answer));
}

void GtkShell::show_dialog_impl(DialogSpec spec, std::function<void(DialogAnswer)> done) {
    GtkWindow* parent = nullptr;
    if (WindowEntry* main = find("main")) parent = GTK_WINDOW(main->window);
    auto* state = new DialogState{spec, std::move(done)};

    if (spec.kind == DialogKind::open || spec.kind == DialogKind::save) {
        const GtkFileChooserAction action = spec.kind == DialogKind::save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                            : spec.directory              ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                                          : GTK_FILE_CHOOSER_ACTION_OPEN;
        // The console speaks Chinese whatever the session's locale, so its dialogs' buttons do too.
        GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
            spec.title.c_str(), parent, action, spec.kind == DialogKind::save ? "保存" : "打开", "取消");
        GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
        gtk_file_chooser_set_select_multiple(fc, spec.kind == DialogKind::open && spec.multiple);
        if (spec.kind == DialogKind::save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
        if (!spec.default_path.empty()) {
            if (spec.kind == DialogKind::save && !g_file_test(spec.default_path.c_str(), G_FILE_TEST_IS_DIR))
                gtk_file_chooser_set_current_name(fc, spec.default_path.c_str());
            else
                gtk_file_chooser_set_current_folder(fc, spec.default_path.c_str());
        } else if (spec.kind == DialogKind::open && spec.directory) {
            // GTK would open on its "Recent" list, which holds files only and so is always
            // empty when a folder is asked for: start in the user's home folder instead.
            gtk_file_chooser_set_current_folder(fc, g_get_home_dir());
        }
        for (const auto& f : spec.filters) {
            GtkFileFilter* filter = gtk_file_filter_new();  // floating; the chooser sinks it
            gtk_file_filter_set_name(filter, f.name.c_str());
            for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
            gtk_file_chooser_add_filter(fc, filter);
        }
        g_signal_connect(chooser, "response", G_CALLBACK(chooser_response_cb), state);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
        return;
    }

    // The buttons GTK's stock sets would give, labelled in Chinese whatever the session's locale.
    GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
                                               spec.message.c_str());
    if (spec.kind == DialogKind::message)
        gtk_dialog_add_button(GTK_DIALOG(dialog), "确定", GTK_RESPONSE_OK);
    else if (spec.kind == DialogKind::ask)
        gtk_dialog_add_buttons(GTK_DIALOG(dialog), "否", GTK_RESPONSE_NO, "是", GTK_RESPONSE_YES, nullptr);
    else
        gtk_dialog_add_buttons(GTK_DIALOG(dialog), "取消", GTK_RESPONSE_CANCEL, "确定", GTK_RESPONSE_OK, nullptr);
    if (!spec.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), spec.title.c_str());
    g_signal_connect(dialog, "response", G_CALLBACK(message_response_cb), state);
    gtk_widget_show(dialog);
}

}  // namespace

Result<std::unique_ptr<Shell>> make_gtk_shell(ShellConfig config) {
    auto shell = std::make_unique<GtkShell>(std::move(config));
    if (auto r = shell->init(); !r) return std::unexpected(r.error());
    return std::unique_ptr<Shell>(std::move(shell));
}

}  // namespace platform
