#include "app/startup.hpp"

#include "app/main_window.hpp"
#include "core/cat.hpp"

namespace app {
namespace {

void log_event(const Services& s, std::string_view event, const json::Value& detail) {
    if (s.log) s.log(event, detail);
}

}  // namespace

std::string content_security_policy(std::string_view service_origin) {
    return tessalo::cat(
        "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: https:; "
        "font-src 'self'; connect-src 'self' ",
        service_origin, "; object-src 'none'; base-uri 'none'; frame-ancestors 'none'");
}

int run_manager(int argc, char** argv, Services services) {
    if (argc >= 2 && std::string_view(argv[1]) == "--image-skill") {
        std::vector<std::string> rest(argv + 2, argv + argc);
        if (!services.image_skill_cli) return 1;
        return services.image_skill_cli(rest);
    }
    return run(services);
}

int run(Services& s) {
    // 1-3: from here on a crash is recorded; a pending self-update is settled even by a second
    // instance that is about to end; the start is logged before the guard decides anything.
    if (s.install_panic_logger) s.install_panic_logger();
    if (s.reconcile_pending_update) s.reconcile_pending_update();
    log_event(s, "manager.start", json::Value{{"version", k_manager_version}});

    // 4: the single-instance guard, held until this function returns (the end of the process).
    const std::uint16_t port = s.guard_port ? s.guard_port() : 0;
    GuardOutcome outcome = s.acquire_guard ? s.acquire_guard(port) : GuardOutcome{GuardOutcome::Kind::held};
    std::shared_ptr<void> guard;
    const bool guard_held = outcome.kind == GuardOutcome::Kind::held;
    switch (outcome.kind) {
        case GuardOutcome::Kind::already_running:
            log_event(s, "manager.already_running", json::Value{{"guard_port", port}});
            // The running instance shows its window, as it does when the dock icon is clicked.
            if (s.ask_running_to_show) {
                if (auto asked = s.ask_running_to_show(port); !asked)
                    log_event(s, "manager.show_request_failed", json::Value{{"guard_port", port}, {"error", asked.error()}});
            }
            return 0;
        case GuardOutcome::Kind::failed: {
            log_event(s, "manager.guard_failed", json::Value{{"guard_port", port}, {"error", outcome.error}});
            auto fallback = s.bind_ephemeral ? s.bind_ephemeral()
                                             : std::expected<std::shared_ptr<void>, std::string>(std::unexpected(
                                                   std::string("no loopback listener available")));
            if (!fallback) {
                log_event(s, "manager.guard_fallback_failed", json::Value{{"error", fallback.error()}});
                return 0;
            }
            guard = std::move(*fallback);
            break;
        }
        case GuardOutcome::Kind::fallback:
            log_event(s, "manager.guard_fallback",
                      json::Value{{"requested_guard_port", port}, {"fallback_lock_path", outcome.lock_path}});
            guard = std::move(outcome.holder);
            break;
        case GuardOutcome::Kind::held:
            guard = std::move(outcome.holder);
            break;
    }

    // 5-6: the shell with the dispatcher and the set-up step.
    if (!s.make_shell) {
        log_event(s, "manager.run_failed", json::Value{{"error", "no window system in this build"}});
        return 0;
    }
    auto shell = s.make_shell();
    if (!shell) {
        log_event(s, "manager.run_failed", json::Value{{"error", shell.error().message()}});
        return 0;
    }
    if (s.connect_dispatcher) s.connect_dispatcher(**shell);

    // A second start of the manager asks, through the guard's socket, for the window. Dropped
    // before the shell, since it posts to it.
    std::shared_ptr<void> show_requests;
    if (guard_held && guard && s.serve_show_requests) {
        platform::Shell* target = shell->get();
        auto served = s.serve_show_requests(guard, port, [target] {
            target->post([target] { on_run_event(*target, platform::RunEvent::reopen); });
        });
        if (served)
            show_requests = std::move(*served);
        else
            log_event(s, "manager.show_requests_failed", json::Value{{"guard_port", port}, {"error", served.error()}});
    }

    // 7: the loop, until the tray's quit item or `manager_exit_app`.
    auto code = (*shell)->run(setup_main_window, on_run_event);
    show_requests.reset();
    if (!code) {
        // A failed set-up is fatal, as a panic on the main thread would be.
        log_event(s, "manager.panic", json::Value{{"payload", code.error().message()}, {"location", nullptr}});
        return 101;
    }
    return *code;
}

}  // namespace app
