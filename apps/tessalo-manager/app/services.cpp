// The start-up's neighbours in this build.

#include <memory>

#include "app/startup.hpp"
#include "bridge/dispatcher.hpp"
#include "bridge/events.hpp"
#include "panic/panic_logger.hpp"
#include "platform/shell.hpp"

#if __has_include("diagnostic_log/diagnostic_log.hpp")
#include "diagnostic_log/diagnostic_log.hpp"
#define TESSALO_HAVE_DIAGNOSTIC_LOG 1
#endif
#if __has_include("platform/endpoints.hpp")
#include "platform/endpoints.hpp"
#define TESSALO_HAVE_ENDPOINTS 1
#endif

namespace app {

std::string console_service_origin() {
#ifdef TESSALO_HAVE_ENDPOINTS
    return platform::Endpoints::current().service_origin;
#else
    return "https://api.pellory.com";
#endif
}

void connect_dispatcher(platform::Shell& shell) {
    auto dispatcher = std::make_shared<bridge::Dispatcher>(&shell);
    shell.set_invoke_handler([dispatcher](const platform::Invoke& call, platform::Reply reply) {
        auto args = json::parse_strict(call.args_json);
        if (!args) {
            reply.err("invalid args for command `" + call.command + "`: " + args.error().message());
            return;
        }
        dispatcher->dispatch(call.command, std::move(*args), call.window, [reply](bridge::Answer answer) {
            if (answer)
                reply.ok(std::move(*answer));
            else
                reply.err(std::move(answer.error()));
        });
    });
    // Backend events go to every listener of every window.
    bridge::set_event_sink([&shell](std::string_view event, const json::Value& payload) {
        shell.emit(event, json::write_compact(payload));
    });
}

Services default_services() {
    Services s;
    s.log = [](std::string_view event, const json::Value& detail) {
#ifdef TESSALO_HAVE_DIAGNOSTIC_LOG
        (void)diagnostic_log::append_diagnostic_log(event, detail);
#else
        (void)event;
        (void)detail;
#endif
    };
    s.install_panic_logger = [] { panic::install_panic_logger(); };
    // No pending self-update record exists before the self-update does.
    s.reconcile_pending_update = [] {};
    // The image-skill runtime is not part of this build yet: the hand-off refuses.
    s.image_skill_cli = [](const std::vector<std::string>&) { return 2; };
    s.connect_dispatcher = connect_dispatcher;
    return s;
}

}  // namespace app
