// Test helper: the smallest XEmbed system tray a test needs under Xvfb, where no panel runs.
// It owns the screen's "_NET_SYSTEM_TRAY_S<n>" selection, announces itself, and embeds each
// icon that asks to dock into its own window in the top-left corner, writing the icon's window
// id (decimal) as one line to standard output so the test can click it.
//
//   tessalo-x11-tray-host        runs until it is killed

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <string>

namespace {

constexpr long k_request_dock = 0;
constexpr long k_embedded_notify = 0;
constexpr int k_icon_size = 24;

// An icon may be gone by the time its request is read; like any tray, note the error and go on.
int g_last_error = 0;
int remember_error(Display*, XErrorEvent* error) {
    g_last_error = error->error_code;
    return 0;
}

}  // namespace

int main() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "tessalo-x11-tray-host: cannot open the display\n");
        return 1;
    }
    XSetErrorHandler(remember_error);
    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);

    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = BlackPixel(display, screen);
    const Window host = XCreateWindow(display, root, 0, 0, k_icon_size * 4, k_icon_size, 0, CopyFromParent, InputOutput,
                                      CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(display, host);

    const std::string selection_name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
    const Atom selection = XInternAtom(display, selection_name.c_str(), False);
    const Atom opcode = XInternAtom(display, "_NET_SYSTEM_TRAY_OPCODE", False);
    const Atom xembed = XInternAtom(display, "_XEMBED", False);
    const Atom orientation = XInternAtom(display, "_NET_SYSTEM_TRAY_ORIENTATION", False);
    long horizontal = 0;
    XChangeProperty(display, host, orientation, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&horizontal), 1);

    XSetSelectionOwner(display, selection, host, CurrentTime);
    if (XGetSelectionOwner(display, selection) != host) {
        std::fprintf(stderr, "tessalo-x11-tray-host: another tray owns %s\n", selection_name.c_str());
        return 1;
    }
    XEvent announce{};
    announce.xclient.type = ClientMessage;
    announce.xclient.window = root;
    announce.xclient.message_type = XInternAtom(display, "MANAGER", False);
    announce.xclient.format = 32;
    announce.xclient.data.l[0] = CurrentTime;
    announce.xclient.data.l[1] = static_cast<long>(selection);
    announce.xclient.data.l[2] = static_cast<long>(host);
    XSendEvent(display, root, False, StructureNotifyMask, &announce);
    XFlush(display);

    int docked = 0;
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != ClientMessage || event.xclient.message_type != opcode) continue;
        if (event.xclient.data.l[1] != k_request_dock) continue;
        const auto icon = static_cast<Window>(event.xclient.data.l[2]);
        g_last_error = 0;
        XReparentWindow(display, icon, host, docked * k_icon_size, 0);
        XResizeWindow(display, icon, k_icon_size, k_icon_size);

        XEvent notify{};
        notify.xclient.type = ClientMessage;
        notify.xclient.window = icon;
        notify.xclient.message_type = xembed;
        notify.xclient.format = 32;
        notify.xclient.data.l[0] = CurrentTime;
        notify.xclient.data.l[1] = k_embedded_notify;
        notify.xclient.data.l[3] = static_cast<long>(host);
        XSendEvent(display, icon, False, NoEventMask, &notify);
        XMapRaised(display, icon);
        XSync(display, False);
        if (g_last_error != 0) continue;
        ++docked;
        std::printf("%lu\n", static_cast<unsigned long>(icon));
        std::fflush(stdout);
    }
}
