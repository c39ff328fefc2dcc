// The start-up's neighbours in this build.

#include <memory>

#include "manager/app/startup.hpp"
#include "manager/bridge/dispatcher.hpp"
#include "manager/bridge/events.hpp"
#include "tessalo/core/assistant_update/pending.hpp"
#include "tessalo/core/panic/panic_logger.hpp"
#include "tessalo/platform/shell.hpp"
#include "tessalo/core/ports/ports.hpp"
#include "tessalo/core/config_text/config_text.hpp"
#include "tessalo/core/relay_switch/relay_switch.hpp"
#include "tessalo/core/settings_store/settings_store.hpp"

#include "tessalo/core/diagnostic_log/diagnostic_log.hpp"
#include "tessalo/core/paths/paths.hpp"
#include "tessalo/core/utf8/utf8.hpp"
#include "tessalo/core/image_skill/cli.hpp"
#include "tessalo/platform/endpoints.hpp"

namespace app {

std::string console_service_origin() {
    return platform::Endpoints::current().service_origin;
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
        (void)diagnostic_log::append_diagnostic_log(event, detail);
    };
    s.install_panic_logger = [] { panic::install_panic_logger(); };
    s.tighten_state_permissions = [] {
        std::vector<std::string> changed;
        for (const auto& path : paths::tighten_state_permissions()) changed.push_back(utf8::lossy_path(path));
        return changed;
    };
    s.reconcile_pending_update = [] { assistant_update::reconcile_pending_assistant_update(); };
    s.recover_relay_switch = [] {
        auto settled = relay_switch::recover_interrupted_switch(settings_store::SettingsStore::default_store(),
                                                                config_text::default_codex_home_dir());
        if (!settled) {
            (void)diagnostic_log::append_diagnostic_log(
                "manager.relay_recovery_failed", json::Value{{"error", settled.error().full()}});
        }
    };
    s.image_skill_cli = [](const std::vector<std::string>& args) { return image_skill::runtime::cli(args); };
    s.guard_port = [] { return ports::manager_guard_port(); };
    s.acquire_guard = [](std::uint16_t port) {
        GuardOutcome outcome;
        auto guard = ports::acquire_resilient_loopback_port_guard(port);
        if (!guard) {
            const bool other_instance =
                guard.error().is(tessalo::ErrorKind::would_block) || guard.error().is(tessalo::ErrorKind::address_in_use);
            outcome.kind = other_instance ? GuardOutcome::Kind::already_running : GuardOutcome::Kind::failed;
            outcome.error = guard.error().message();
            return outcome;
        }
        outcome.kind = guard->is_fallback() ? GuardOutcome::Kind::fallback : GuardOutcome::Kind::held;
        if (guard->lock_path()) outcome.lock_path = guard->lock_path()->string();
        outcome.holder = std::make_shared<ports::LoopbackPortGuard>(std::move(*guard));
        return outcome;
    };
    s.ask_running_to_show = [](std::uint16_t port) {
        return ports::request_show(port, ports::show_token_path(ports::default_lock_path(port)));
    };
    s.serve_show_requests = [](const std::shared_ptr<void>& guard, std::uint16_t port, std::function<void()> on_show)
        -> tessalo::Result<std::shared_ptr<void>> {
        const auto& held = *std::static_pointer_cast<ports::LoopbackPortGuard>(guard);
        auto requests = ports::ShowRequests::start(held.listener_fd(),
                                                   ports::show_token_path(ports::default_lock_path(port)),
                                                   std::move(on_show));
        if (!requests) return tessalo::fail(std::move(requests.error()));
        return std::shared_ptr<void>(std::move(*requests));
    };
    // The guard of last resort: an ephemeral loopback listener without a lock file.
    s.bind_ephemeral = []() -> tessalo::Result<std::shared_ptr<void>> {
        auto guard = ports::acquire_resilient_loopback_port_guard(0);
        if (!guard) return tessalo::fail(std::move(guard.error()));
        return std::shared_ptr<void>(std::make_shared<ports::LoopbackPortGuard>(std::move(*guard)));
    };
    s.connect_dispatcher = connect_dispatcher;
    return s;
}

}  // namespace app
