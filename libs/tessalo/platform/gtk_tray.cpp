#include "tessalo/platform/gtk_tray.hpp"

#include <filesystem>
#include <string>

#include <gdk/gdkx.h>
#include <X11/Xlib.h>

#ifdef TESSALO_HAVE_APPINDICATOR
// libayatana-appindicator marks its whole API deprecated (it points at its GLib-only successor,
// which Debian does not ship); it is the fallback only where no XEmbed tray host runs.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <libayatana-appindicator/app-indicator.h>
#pragma GCC diagnostic pop
#endif

#include "tessalo/base/atomic_write.hpp"
#include "tessalo/base/checked_read.hpp"
#include "tessalo/platform/gtk_utils.hpp"

// GtkStatusIcon is deprecated in GTK 3 but is the only GTK API that talks to XEmbed tray hosts
// and reports the icon's button events; the tray needs both.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace platform::gtk {

struct Tray::Impl {
    TraySpec spec;
    g_object_ptr<GdkPixbuf> icon;
    g_object_ptr<GtkMenu> menu;
    g_object_ptr<GtkStatusIcon> status_icon;
#ifdef TESSALO_HAVE_APPINDICATOR
    g_object_ptr<AppIndicator> indicator;
#endif
    // While no tray host runs, nothing is built: the icon, its menu and the libraries behind
    // them cost memory no one could see. These watch for a host to start (a panel started
    // after us, a tray extension switched on) and build the tray then.
    guint watcher_name_watch = 0;
    GdkWindow* watched_root = nullptr;
    guint build_source = 0;

    [[nodiscard]] bool built() const {
        if (status_icon) return true;
#ifdef TESSALO_HAVE_APPINDICATOR
        if (indicator) return true;
#endif
        return false;
    }
};

namespace {

#ifdef TESSALO_HAVE_APPINDICATOR
constexpr const char* k_indicator_icon_name = "tessalo-tray";

/// An indicator names its icon, and the tray host loads it by that name from a theme folder:
/// the window's own icon is written as "tessalo-tray.png" into a folder of ours under the
/// user's runtime folder. Empty when it cannot be written (the stock icon is used then).
std::string write_indicator_icon(GdkPixbuf* icon) {
    if (!icon) return {};
    gchar* buffer = nullptr;
    gsize size = 0;
    if (!gdk_pixbuf_save_to_buffer(icon, &buffer, &size, "png", nullptr, nullptr)) return {};
    const std::string png(buffer, size);
    g_free(buffer);
    const std::filesystem::path dir = std::filesystem::path(g_get_user_runtime_dir()) / "tessalo-tray";
    const std::filesystem::path file = dir / (std::string(k_indicator_icon_name) + ".png");
    // Every start draws the same icon: a file already holding it is left as it is.
    if (auto held = tessalo::read_checked_optional(file); held && *held && **held == png) return dir.string();
    tessalo::AtomicWriteOptions options;
    options.file_mode = 0644;
    options.dir_mode = 0700;
    if (!tessalo::atomic_write(file, png, options)) return {};
    return dir.string();
}
#endif

void on_item_activate(GtkMenuItem* item, gpointer data) {
    auto* impl = static_cast<Tray::Impl*>(data);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "tessalo-item-id"));
    if (id && impl->spec.on_menu) impl->spec.on_menu(id);
}

g_object_ptr<GtkMenu> build_menu(Tray::Impl* impl, const std::vector<MenuItem>& items) {
    auto menu = adopt(GTK_MENU(gtk_menu_new()));
    for (const auto& item : items) {
        GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
        g_object_set_data_full(G_OBJECT(widget), "tessalo-item-id", g_strdup(item.id.c_str()), g_free);
        gtk_widget_set_sensitive(widget, item.enabled);
        g_signal_connect(widget, "activate", G_CALLBACK(on_item_activate), impl);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu.get()), widget);
    }
    gtk_widget_show_all(GTK_WIDGET(menu.get()));
    return menu;
}

void report(Tray::Impl* impl, TrayIconEvent::Kind kind, guint button, ButtonState state) {
    if (!impl->spec.on_icon) return;
    MouseButton b = button == 1 ? MouseButton::left
                    : button == 3 ? MouseButton::right
                    : button == 2 ? MouseButton::middle
                                  : MouseButton::other;
    impl->spec.on_icon(TrayIconEvent{kind, b, state});
}

gboolean on_button_press(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    auto* impl = static_cast<Tray::Impl*>(data);
    if (event->type == GDK_2BUTTON_PRESS)
        report(impl, TrayIconEvent::Kind::double_click, event->button, ButtonState::down);
    else if (event->type == GDK_BUTTON_PRESS)
        report(impl, TrayIconEvent::Kind::click, event->button, ButtonState::down);
    return FALSE;
}

gboolean on_button_release(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    report(static_cast<Tray::Impl*>(data), TrayIconEvent::Kind::click, event->button, ButtonState::up);
    return FALSE;
}

#ifdef TESSALO_HAVE_APPINDICATOR
/// Indicator hosts open the menu on a left click (the indicator protocol reports no primary
/// click to us); the middle click activates the first menu item, which shows the window.
void set_indicator_activate_target(Tray::Impl* impl) {
    if (!impl->indicator || !impl->menu) return;
    GList* children = gtk_container_get_children(GTK_CONTAINER(impl->menu.get()));
    if (children) app_indicator_set_secondary_activate_target(impl->indicator.get(), GTK_WIDGET(children->data));
    g_list_free(children);
}
#endif

void on_popup_menu(GtkStatusIcon*, guint, guint, gpointer data) {
    auto* impl = static_cast<Tray::Impl*>(data);
    if (impl->menu) gtk_menu_popup_at_pointer(impl->menu.get(), nullptr);
}

/// An XEmbed tray host owns the screen's `_NET_SYSTEM_TRAY_S<n>` selection.
bool xembed_tray_host_present() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(xdisplay));
    Atom atom = XInternAtom(xdisplay, selection.c_str(), False);
    return XGetSelectionOwner(xdisplay, atom) != None;
}

/// A StatusNotifier watcher ("org.kde.StatusNotifierWatcher") has an owner on the session bus.
bool status_notifier_watcher_present() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
        1000, nullptr, nullptr);
    g_object_unref(bus);
    if (!reply) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

enum class TrayHost { none, xembed, status_notifier };

/// The host our icon would go to; an XEmbed host is preferred, as it reports the icon's clicks.
TrayHost present_host() {
    if (xembed_tray_host_present()) return TrayHost::xembed;
    if (status_notifier_watcher_present()) return TrayHost::status_notifier;
    return TrayHost::none;
}

/// Builds the menu and the icon, as a status icon for an XEmbed host, else as an indicator.
tessalo::Result<void> build_tray(Tray::Impl* impl, TrayHost host) {
    impl->menu = build_menu(impl, impl->spec.menu);
    if (!impl->menu) return tessalo::fail("the tray menu could not be built");
    GdkPixbuf* icon = impl->icon.get();

#ifdef TESSALO_HAVE_APPINDICATOR
    const bool use_status_icon = host == TrayHost::xembed;
#else
    const bool use_status_icon = true;
    (void)host;
#endif
    if (use_status_icon) {
        GtkStatusIcon* raw = icon ? gtk_status_icon_new_from_pixbuf(icon)
                                  : gtk_status_icon_new_from_icon_name("application-x-executable");
        if (!raw) return tessalo::fail("the tray icon could not be created");
        impl->status_icon = g_object_ptr<GtkStatusIcon>(raw);
        gtk_status_icon_set_name(raw, impl->spec.id.c_str());
        gtk_status_icon_set_title(raw, impl->spec.id.c_str());
        g_signal_connect(raw, "button-press-event", G_CALLBACK(on_button_press), impl);
        g_signal_connect(raw, "button-release-event", G_CALLBACK(on_button_release), impl);
        g_signal_connect(raw, "popup-menu", G_CALLBACK(on_popup_menu), impl);
        gtk_status_icon_set_visible(raw, TRUE);
    }
#ifdef TESSALO_HAVE_APPINDICATOR
    else {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        const std::string theme_dir = write_indicator_icon(icon);
        AppIndicator* raw =
            theme_dir.empty()
                ? app_indicator_new(impl->spec.id.c_str(), "application-x-executable",
                                    APP_INDICATOR_CATEGORY_APPLICATION_STATUS)
                : app_indicator_new_with_path(impl->spec.id.c_str(), k_indicator_icon_name,
                                              APP_INDICATOR_CATEGORY_APPLICATION_STATUS, theme_dir.c_str());
        if (!raw) return tessalo::fail("the tray indicator could not be created");
        impl->indicator = g_object_ptr<AppIndicator>(raw);
        app_indicator_set_title(raw, impl->spec.id.c_str());
        app_indicator_set_menu(raw, impl->menu.get());
        set_indicator_activate_target(impl);
        app_indicator_set_status(raw, APP_INDICATOR_STATUS_ACTIVE);
#pragma GCC diagnostic pop
    }
#endif
    return {};
}

void stop_watching(Tray::Impl* impl);

gboolean on_build_later(gpointer data) {
    auto* impl = static_cast<Tray::Impl*>(data);
    impl->build_source = 0;
    if (impl->built()) return G_SOURCE_REMOVE;
    // A host that is gone again by now: keep watching for the next one.
    const TrayHost host = present_host();
    if (host == TrayHost::none) return G_SOURCE_REMOVE;
    stop_watching(impl);
    if (!build_tray(impl, host)) {
        // Nothing half-built stays behind.
        impl->menu.reset();
        impl->status_icon.reset();
#ifdef TESSALO_HAVE_APPINDICATOR
        impl->indicator.reset();
#endif
    }
    return G_SOURCE_REMOVE;
}

void build_later(Tray::Impl* impl) {
    if (impl->build_source == 0) impl->build_source = g_idle_add(on_build_later, impl);
}

void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    build_later(static_cast<Tray::Impl*>(data));
}

/// A tray host announces itself with a "MANAGER" client message on the root window, naming the
/// `_NET_SYSTEM_TRAY_S<n>` selection it now owns.
GdkFilterReturn on_root_event(GdkXEvent* raw, GdkEvent*, gpointer data) {
    const auto* event = static_cast<const XEvent*>(raw);
    if (event->type != ClientMessage) return GDK_FILTER_CONTINUE;
    Display* display = event->xclient.display;
    if (event->xclient.message_type != XInternAtom(display, "MANAGER", False)) return GDK_FILTER_CONTINUE;
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display));
    if (static_cast<Atom>(event->xclient.data.l[1]) == XInternAtom(display, selection.c_str(), False))
        build_later(static_cast<Tray::Impl*>(data));
    return GDK_FILTER_CONTINUE;
}

void start_watching(Tray::Impl* impl) {
    impl->watcher_name_watch =
        g_bus_watch_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE,
                         on_watcher_appeared, nullptr, impl, nullptr);
    GdkDisplay* display = gdk_display_get_default();
    if (display && GDK_IS_X11_DISPLAY(display)) {
        GdkWindow* root = gdk_get_default_root_window();
        // Hosts send their announcement to the root window's structure listeners.
        gdk_window_set_events(root, static_cast<GdkEventMask>(gdk_window_get_events(root) | GDK_STRUCTURE_MASK));
        gdk_window_add_filter(root, on_root_event, impl);
        impl->watched_root = root;
    }
}

void stop_watching(Tray::Impl* impl) {
    if (impl->watcher_name_watch != 0) g_bus_unwatch_name(impl->watcher_name_watch);
    impl->watcher_name_watch = 0;
    if (impl->watched_root) gdk_window_remove_filter(impl->watched_root, on_root_event, impl);
    impl->watched_root = nullptr;
}

}  // namespace

bool tray_host_present() { return present_host() != TrayHost::none; }

tessalo::Result<std::unique_ptr<Tray>> Tray::create(TraySpec spec, GdkPixbuf* icon) {
    auto impl = std::make_unique<Impl>();
    impl->spec = std::move(spec);
    if (icon) impl->icon = share(icon);
    if (const TrayHost host = present_host(); host != TrayHost::none) {
        if (auto built = build_tray(impl.get(), host); !built) return std::unexpected(built.error());
    } else {
        start_watching(impl.get());
    }
    return std::unique_ptr<Tray>(new Tray(std::move(impl)));
}

Tray::Tray(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

Tray::~Tray() {
    stop_watching(m_impl.get());
    if (m_impl->build_source != 0) g_source_remove(m_impl->build_source);
    if (m_impl->status_icon) {
        g_signal_handlers_disconnect_by_data(m_impl->status_icon.get(), m_impl.get());
        gtk_status_icon_set_visible(m_impl->status_icon.get(), FALSE);
    }
}

const std::string& Tray::id() const { return m_impl->spec.id; }

tessalo::Result<void> Tray::set_menu(std::vector<MenuItem> items) {
    if (!m_impl->built()) {
        // Built with these items once a host appears.
        m_impl->spec.menu = std::move(items);
        return {};
    }
    auto menu = build_menu(m_impl.get(), items);
    if (!menu) return tessalo::fail("the tray menu could not be built");
#ifdef TESSALO_HAVE_APPINDICATOR
    if (m_impl->indicator) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        app_indicator_set_menu(m_impl->indicator.get(), menu.get());
#pragma GCC diagnostic pop
    }
#endif
    m_impl->menu = std::move(menu);
#ifdef TESSALO_HAVE_APPINDICATOR
    set_indicator_activate_target(m_impl.get());
#endif
    m_impl->spec.menu = std::move(items);
    return {};
}

}  // namespace platform::gtk
