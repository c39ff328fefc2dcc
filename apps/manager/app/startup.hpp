#pragma once
// The manager's entry: the image-skill hand-off, or the window application's start-up.
//
// The start-up's order is fixed: panic logger, pending-update reconcile, "manager.start", the
// single-instance guard, then the shell. What it uses of other subsystems comes in `Services`,
// so tests can run the whole order with a FakeShell and recorded hooks.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessalo/base/result.hpp"
#include "tessalo/base/version.hpp"
#include "tessalo/core/json/json.hpp"
#include "tessalo/platform/shell.hpp"

namespace app {

inline constexpr std::string_view k_manager_version = tessalo::kVersion;

/// What taking the single-instance guard gave.
struct GuardOutcome {
    enum class Kind : std::uint8_t {
        held,             ///< lock and port held
        fallback,         ///< lock held, the port taken by something that does not answer
        already_running,  ///< address in use (another instance answers) or the lock would block
        failed,           ///< any other error
    };
    Kind kind = Kind::failed;
    std::string error;       ///< the error's text (failed)
    std::string lock_path;   ///< the lock file (fallback)
    std::shared_ptr<void> holder;  ///< keeps the guard alive for the life of the process
};

/// The start-up's neighbours. Every member has a working default from `default_services`.
struct Services {
    /// Appends one diagnostic event; failures are ignored.
    std::function<void(std::string_view event, const json::Value& detail)> log;
    std::function<void()> install_panic_logger;
    /// Tightens the state folder's modes where an earlier version or a wide umask left them
    /// open; answers the paths it changed (logged once as "state.permissions_tightened").
    std::function<std::vector<std::string>()> tighten_state_permissions;
    std::function<void()> reconcile_pending_update;
    /// Settles a relay switch or live write of the Codex home that an earlier process left
    /// unfinished (logged; a failure is logged and the start goes on).
    std::function<void()> recover_relay_switch;
    std::function<std::uint16_t()> guard_port;
    std::function<GuardOutcome(std::uint16_t port)> acquire_guard;
    /// Binds 127.0.0.1:0 as a guard of last resort: the holder, or the error.
    std::function<tessalo::Result<std::shared_ptr<void>>()> bind_ephemeral;
    /// A second start asks the running instance on `port` to show its window; failures are
    /// the caller's to log.
    std::function<tessalo::Result<void>(std::uint16_t port)> ask_running_to_show;
    /// Takes show requests from second starts on the held guard (`held` only); `on_show` runs
    /// off the main thread. The holder stops it; null or the error when it cannot.
    std::function<tessalo::Result<std::shared_ptr<void>>(
        const std::shared_ptr<void>& guard, std::uint16_t port, std::function<void()> on_show)>
        serve_show_requests;
    /// The image-skill runtime: the arguments after "--image-skill"; returns the exit code.
    std::function<int(const std::vector<std::string>& args)> image_skill_cli;
    /// Builds the shell (off the main thread's stack: see `run`).
    std::function<tessalo::Result<std::unique_ptr<platform::Shell>>()> make_shell;
    /// Connects the command dispatcher to the shell.
    std::function<void(platform::Shell& shell)> connect_dispatcher;
};

/// The services of this build; `make_shell` is set by the program's main (the GTK shell).
[[nodiscard]] Services default_services();

/// The process entry: "--image-skill" as the first argument hands the rest to the image-skill
/// runtime; anything else runs the window application. Returns the exit code.
int run_manager(int argc, char** argv, Services services);

/// The window application's start-up. Returns the exit code: 0 when it ends early (another
/// instance, no guard, failed build) and the shell's exit code after the loop ends.
int run(Services& services);

/// Routes the page's calls to the command dispatcher and backend events to every listener.
void connect_dispatcher(platform::Shell& shell);

/// The cloud service's origin the console may connect to.
[[nodiscard]] std::string console_service_origin();

/// The console's Content-Security-Policy for the service origin `service_origin`.
[[nodiscard]] std::string content_security_policy(std::string_view service_origin);

}  // namespace app
