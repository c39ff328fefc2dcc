// The start-up's neighbours in this build.

#include <memory>

#include "app/startup.hpp"
#include "bridge/dispatcher.hpp"
#include "bridge/events.hpp"
#include "assistant_update/pending.hpp"
#include "panic/panic_logger.hpp"
#include "platform/shell.hpp"
#include "ports/ports.hpp"
#include "config_text/config_text.hpp"
#include "relay_switch/relay_switch.hpp"
#include "settings_store/settings_store.hpp"

#include "diagnostic_log/diagnostic_log.hpp"
#include "paths/paths.hpp"
#include "utf8/utf8.hpp"
#include "image_skill/cli.hpp"
#include "platform/endpoints.hpp"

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
        auto settled = relay_switch::recover_interrupted_switch(settings::SettingsStore::default_store(),
                                                                relay_config::default_codex_home_dir());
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
            const bool other_instance = guard.error().kind == ports::GuardErrorKind::would_block ||
                                        guard.error().kind == ports::GuardErrorKind::address_in_use;
            outcome.kind = other_instance ? GuardOutcome::Kind::already_running : GuardOutcome::Kind::failed;
            outcome.error = guard.error().message;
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
        -> std::expected<std::shared_ptr<void>, std::string> {
        const auto& held = *std::static_pointer_cast<ports::LoopbackPortGuard>(guard);
        auto requests = ports::ShowRequests::start(held.listener_fd(),
                                                   ports::show_token_path(ports::default_lock_path(port)),
                                                   std::move(on_show));
        if (!requests) return std::unexpected(requests.error());
        return std::shared_ptr<void>(std::move(*requests));
    };
    // The guard of last resort: an ephemeral loopback listener without a lock file.
    s.bind_ephemeral = []() -> std::expected<std::shared_ptr<void>, std::string> {
        auto guard = ports::acquire_resilient_loopback_port_guard(0);
        if (!guard) return std::unexpected(guard.error().message);
        return std::shared_ptr<void>(std::make_shared<ports::LoopbackPortGuard>(std::move(*guard)));
    };
    s.connect_dispatcher = connect_dispatcher;
    return s;
}

}  // namespace app
