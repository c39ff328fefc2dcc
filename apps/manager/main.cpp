#include <unistd.h>

#include "manager/app/startup.hpp"

#ifdef TESSALO_HAVE_GTK_SHELL
#include "manager/app/web_assets.hpp"
#include "tessalo/platform/shell.hpp"
#endif

int main(int argc, char** argv) {
#ifdef TESSALO_HAVE_GTK_SHELL
    // Before GTK starts and before any thread runs.
    platform::prepare_web_view_environment();
#endif
    app::Services services = app::default_services();
#ifdef TESSALO_HAVE_GTK_SHELL
    services.make_shell = [] {
        platform::ShellConfig config;
        config.content_security_policy = app::content_security_policy(app::console_service_origin());
        config.assets = app::find_web_asset;
#ifdef TESSALO_DEV_HOOKS
        // Dev builds run as root in containers, where WebKit's sandbox may not start; the
        // release build always keeps it.
        config.disable_sandbox = ::geteuid() == 0;
        config.report_first_paint = true;
        config.console_to_stdout = true;
#endif
        return platform::make_gtk_shell(std::move(config));
    };
#endif
    return app::run_manager(argc, argv, std::move(services));
}
