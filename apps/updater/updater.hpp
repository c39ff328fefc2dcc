#pragma once
// The updater program: started by the manager from its own bundle's Contents/Helpers once
// an update has been downloaded and checked, with "--manifest=<hand-off file>",
// "--installer=<disk image>" and "--manager-pid=<pid>". It verifies the hand-off again,
// stages the new bundle while the manager still runs, stops the manager, swaps the bundles
// with rollback (update_install) and leaves the new manager running. Single-threaded and
// blocking; the outcome reaches the next manager start through the diagnostic log.
//
// Error texts of this flow are English; those of the staging steps are Chinese.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "tessalo/base/result.hpp"

namespace pellory_updater {

/// The version this updater ships with: what the installed bundle must be before the swap
/// and what it falls back to after a failed one.
[[nodiscard]] std::string_view current_version();

/// The value of the first argument after the program name that begins with
/// "--<name>=" (possibly empty); "missing --<name>=<value>" when there is none.
[[nodiscard]] tessalo::Result<std::string> argument(std::span<const std::string> args, std::string_view name);

/// An unsigned 32-bit decimal number, one optional leading "+": else
/// "manager pid must be a positive integer" over the reason.
[[nodiscard]] tessalo::Result<std::uint32_t> parse_manager_pid(std::string_view text);

/// The process `pid` is the manager executable of the bundle `app` ("invalid manager
/// process", "read manager executable path", "manager path is too long", "manager process
/// does not belong to this assistant").
[[nodiscard]] tessalo::Result<void> validate_manager(std::uint32_t pid, const std::filesystem::path& app);

/// Sends the termination signal and waits (platform::Timings::manager_stop_wait) until the
/// process is gone.
[[nodiscard]] tessalo::Result<void> stop_manager(std::uint32_t pid);

/// Starts the bundle's manager executable and succeeds once it has stayed up for 3 seconds
/// ("assistant exited during startup" otherwise). The manager is left running.
[[nodiscard]] tessalo::Result<void> launch_macos_app(const std::filesystem::path& app);

/// The whole update once the program's own checks passed; `args` is the command line.
[[nodiscard]] tessalo::Result<void> update_macos(std::span<const std::string> args,
                                                 const std::filesystem::path& installer,
                                                 const std::filesystem::path& app, std::uint32_t pid);

/// The program: reads the command line (`args[0]` is the program name), checks the
/// installer and its own bundle, logs the start and runs the update.
[[nodiscard]] tessalo::Result<void> run(std::span<const std::string> args);

/// What the program prints for an error: "Error: <message>" and, when it has causes, a
/// blank line, "Caused by:" and the causes indented, one a line.
[[nodiscard]] std::string error_report(const tessalo::Error& error);

/// `run`, with its error on standard error; the exit status.
[[nodiscard]] int main(std::span<const std::string> args);

}  // namespace pellory_updater
