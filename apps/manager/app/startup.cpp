#include "manager/app/startup.hpp"

#include "manager/app/main_window.hpp"
#include "tessalo/base/cat.hpp"

namespace app {
namespace {

void log_event(const Services& s, std::string_view event, const json::Value& detail) {
    if (s.log) s.log(event, detail);
}

/// From here on a crash is recorded; a pending self-update is settled even by a second
/// instance that is about to end; the start is logged before the guard decides anything.
void start_crash_and_update_handling(const Services& s) {
    // Before anything else writes there: the state folder private again if it was not.
    if (s.tighten_state_permissions) {
        if (auto changed = s.tighten_state_permissions(); !changed.empty()) {
            json::Value paths = json::Value::array();
            for (auto& path : changed) paths.push_back(std::move(path));
            log_event(s, "state.permissions_tightened", json::Value{{"paths", std::move(paths)}});
        }
    }
    if (s.install_panic_logger) s.install_panic_logger();
    if (s.reconcile_pending_update) s.reconcile_pending_update();
    log_event(s, "manager.start", json::Value{{"version", k_manager_version}});
}

/// The single-instance guard this process holds (the holder may be empty).
struct HeldGuard {
    std::shared_ptr<void> holder;
    std::uint16_t port = 0;
    /// Both the lock and the port are ours (not a fallback), so the port's socket is too.
    bool owns_port = false;
};

/// The single-instance guard when this process goes on; none when it ends here (another
/// instance runs and was asked to show its window, or not even a fallback listener could
/// be had).
std::optional<HeldGuard> take_single_instance_guard(Services& s) {
    const std::uint16_t port = s.guard_port ? s.guard_port() : 0;
    GuardOutcome outcome = s.acquire_guard ? s.acquire_guard(port) : GuardOutcome{GuardOutcome::Kind::held};
    switch (outcome.kind) {
        case GuardOutcome::Kind::already_running:
            log_event(s, "manager.already_running", json::Value{{"guard_port", port}});
            // The running instance shows its window, as it does when the dock icon is clicked.
            if (s.ask_running_to_show) {
                if (auto asked = s.ask_running_to_show(port); !asked)
                    log_event(s, "manager.show_request_failed", json::Value{{"guard_port", port}, {"error", asked.error().message()}});
            }
            return std::nullopt;
        case GuardOutcome::Kind::failed: {
            log_event(s, "manager.guard_failed", json::Value{{"guard_port", port}, {"error", outcome.error}});
            auto fallback = s.bind_ephemeral ? s.bind_ephemeral()
                                             : tessalo::Result<std::shared_ptr<void>>(
                                                   tessalo::fail("no loopback listener available"));
            if (!fallback) {
                log_event(s, "manager.guard_fallback_failed", json::Value{{"error", fallback.error().message()}});
                return std::nullopt;
            }
            return HeldGuard{std::move(*fallback), port, false};
        }
        case GuardOutcome::Kind::fallback:
            log_event(s, "manager.guard_fallback",
                      json::Value{{"requested_guard_port", port}, {"fallback_lock_path", outcome.lock_path}});
            return HeldGuard{std::move(outcome.holder), port, false};
        case GuardOutcome::Kind::held:
            break;
    }
    return HeldGuard{std::move(outcome.holder), port, true};
}

/// The shell with the command dispatcher connected; none (logged) when it cannot be built.
std::unique_ptr<platform::Shell> build_shell(Services& s) {
    if (!s.make_shell) {
        log_event(s, "manager.run_failed", json::Value{{"error", "no window system in this build"}});
        return nullptr;
    }
    auto shell = s.make_shell();
    if (!shell) {
        log_event(s, "manager.run_failed", json::Value{{"error", shell.error().message()}});
        return nullptr;
    }
    if (s.connect_dispatcher) s.connect_dispatcher(**shell);
    return std::move(*shell);
}

/// A second start of the manager asks, through the guard's socket, for the window; only
/// when this process owns that socket. The returned handle stops serving when dropped.
std::shared_ptr<void> serve_show_requests(Services& s, const HeldGuard& guard, platform::Shell& shell) {
    if (!guard.owns_port || !guard.holder || !s.serve_show_requests) return nullptr;
    platform::Shell* target = &shell;
    auto served = s.serve_show_requests(guard.holder, guard.port, [target] {
        target->post([target] { on_run_event(*target, platform::RunEvent::reopen); });
    });
    if (!served) {
        log_event(s, "manager.show_requests_failed", json::Value{{"guard_port", guard.port}, {"error", served.error().message()}});
        return nullptr;
    }
    return std::move(*served);
}

/// The window's set-up and then the loop, until the tray's quit item or `manager_exit_app`.
/// A failed set-up is fatal, as a panic on the main thread would be.
int run_event_loop(const Services& s, platform::Shell& shell) {
    auto code = shell.run(setup_main_window, on_run_event);
    if (!code) {
        log_event(s, "manager.panic", json::Value{{"payload", code.error().message()}, {"location", nullptr}});
        return 101;
    }
    return *code;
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
    start_crash_and_update_handling(s);
    // Held until this function returns, which is the end of the process.
    auto guard = take_single_instance_guard(s);
    if (!guard) return 0;
    // Only the one instance does it, before any command can read the live files.
    if (s.recover_relay_switch) s.recover_relay_switch();
    auto shell = build_shell(s);
    if (!shell) return 0;
    // Declared after the shell, so it is dropped first: it posts to the shell.
    auto show_requests = serve_show_requests(s, *guard, *shell);
    return run_event_loop(s, *shell);
}

}  // namespace app
