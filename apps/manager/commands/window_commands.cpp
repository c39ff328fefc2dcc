// Commands that act on the window and the tray. All three are synchronous, so they run on the
// main thread where the shell lives; each answers null. Without a shell (tessalo-invoke) they
// do nothing and still answer null.

#include "manager/commands/window_commands.hpp"

#include "manager/app/main_window.hpp"
#include "tessalo/platform/shell.hpp"

namespace handlers {

bridge::Answer update_tray_labels(bridge::Call& call) {
    auto show = call.string_arg("showLabel");
    if (!show) return bridge::reject(show.error());
    auto quit = call.string_arg("quitLabel");
    if (!quit) return bridge::reject(quit.error());
    auto title = call.string_arg("windowTitle");
    if (!title) return bridge::reject(title.error());
    if (platform::Shell* shell = call.shell()) app::update_tray_labels(*shell, *show, *quit, *title);
    return bridge::bare(nullptr);
}

bridge::Answer manager_hide_to_tray(bridge::Call& call) {
    // The calling window goes to the tray; the quit flag stays as it is.
    if (platform::Shell* shell = call.shell()) (void)shell->hide_window(call.window());
    return bridge::bare(nullptr);
}

bridge::Answer manager_exit_app(bridge::Call& call) {
    if (platform::Shell* shell = call.shell()) app::exit_app(*shell);
    return bridge::bare(nullptr);
}

}  // namespace handlers
