// Test helper: owns the StatusNotifier watcher's name ("org.kde.StatusNotifierWatcher") on
// the session bus, so a test under Xvfb has a desktop that shows indicator trays without an
// XEmbed tray host. It answers no calls; the manager only asks whether the name has an owner.
//
//   tessalo-sni-watcher      prints "owned" once the name is held, runs until killed

#include <gio/gio.h>

#include <cstdio>

namespace {

void on_acquired(GDBusConnection*, const gchar*, gpointer) {
    std::printf("owned\n");
    std::fflush(stdout);
}

void on_lost(GDBusConnection*, const gchar* name, gpointer loop) {
    std::fprintf(stderr, "tessalo-sni-watcher: cannot own %s\n", name);
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
}

}  // namespace

int main() {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    const guint id = g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                                    nullptr, on_acquired, on_lost, loop, nullptr);
    g_main_loop_run(loop);
    g_bus_unown_name(id);
    g_main_loop_unref(loop);
    return 1;
}
