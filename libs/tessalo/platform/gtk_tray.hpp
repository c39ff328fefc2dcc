#pragma once
// The tray icon of the GTK shell.
//
// Where an XEmbed tray host runs (the `_NET_SYSTEM_TRAY_S<n>` selection has an owner), the icon
// is a GtkStatusIcon: it reports left clicks and double clicks, and its menu opens on the
// secondary click. Elsewhere it is an Ayatana AppIndicator, which shows the menu only: the host
// opens the menu on a left click and reports no icon events to us, so the middle click activates
// the menu's first item instead. The indicator shows the same icon as the status icon (written
// as a PNG into a folder of ours under the user's runtime folder).
//
// Where no tray host of either kind runs when the tray is created, nothing is built yet: the tray
// waits for a host to start (a StatusNotifier watcher taking its bus name, an XEmbed host
// announcing its selection) and builds the icon and its menu then, with the latest menu items.

#include <memory>

#include <gtk/gtk.h>

#include "tessalo/base/result.hpp"
#include "tessalo/platform/shell.hpp"

namespace platform::gtk {

/// An XEmbed tray host owns the screen's `_NET_SYSTEM_TRAY_S<n>` selection, or a StatusNotifier
/// watcher has an owner on the session bus: some tray can show our icon.
[[nodiscard]] bool tray_host_present();

class Tray {
public:
    /// `icon` may be null (a themed fallback icon is used).
    [[nodiscard]] static tessalo::Result<std::unique_ptr<Tray>> create(TraySpec spec, GdkPixbuf* icon);
    ~Tray();
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    /// Replaces the menu; on failure the current menu stays.
    tessalo::Result<void> set_menu(std::vector<MenuItem> items);
    [[nodiscard]] const std::string& id() const;

    struct Impl;

private:
    explicit Tray(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace platform::gtk
