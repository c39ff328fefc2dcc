#include "updater/updater.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "tessalo/base/cat.hpp"
#include "tessalo/base/os_error.hpp"
#include "tessalo/base/version.hpp"
#include "tessalo/core/credentials/assistant_credentials.hpp"
#include "tessalo/core/diagnostic_log/diagnostic_log.hpp"
#include "tessalo/core/json/json.hpp"
#include "tessalo/core/codex_app/codex_app.hpp"
#include "tessalo/core/update_install/update_install.hpp"
#include "tessalo/core/paths/paths.hpp"
#include "tessalo/platform/proc.hpp"
#include "tessalo/platform/process.hpp"
#include "tessalo/platform/tools.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace pellory_updater {
namespace fs = std::filesystem;

using tessalo::fail;
using tessalo::Result;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

/// The pause between the last manager check and the stop.
constexpr auto STOP_PAUSE = 700ms;
constexpr auto STOP_POLL = 50ms;
/// How long a newly started manager must stay up, and how often it is looked at.
constexpr auto LAUNCH_WATCH = 3s;
constexpr auto LAUNCH_POLL = 100ms;
/// The longest executable path the system reports for a process (its buffer is 4096 bytes).
constexpr std::size_t MAX_MANAGER_PATH = 4095;

void log_event(std::string_view event, const json::Value& detail) {
    (void)diagnostic_log::append_diagnostic_log(event, detail);
}

fs::path manager_executable(const fs::path& app) { return app / std::string(update_install::MANAGER_EXECUTABLE_PATH); }

// What `open` does with a bundle here: its executable started on its own, not waited for.
void open_bundle(const fs::path& app) { (void)platform::process::spawn_detached(manager_executable(app), {}); }

// The outcome of a swap; "backup_retained" says whether anything sits at "previous.app".
void log_outcome(const update_install::PreparedUpdate& update, bool success) {
    struct stat st {};
    const bool backup_retained = ::stat(update.previous_app.c_str(), &st) == 0;
    log_event(success ? "assistant_updater.finish" : "assistant_updater.failed",
              json::Value{{"success", success},
                          {"target_version", utf8::lossy(update.target_version)},
                          {"backup_retained", backup_retained}});
}

// The operation the swap runs on a bundle put in place: verified as `version`, then started.
Result<void> verify_and_launch(const fs::path& app, std::string_view version) {
    TESSALO_TRY(update_install::verify_app(app, version));
    return launch_macos_app(app);
}

// The third ancestor of the updater's path: <bundle>/Contents/Helpers/pellory-updater.
std::optional<fs::path> bundle_of(const fs::path& exe) {
    fs::path current = exe;
    for (int step = 0; step < 3; ++step) {
        fs::path parent = current.parent_path();
        if (parent.empty() || parent == current) return std::nullopt;
        current = std::move(parent);
    }
    return current;
}

}  // namespace

std::string_view current_version() { return tessalo::kVersion; }

Result<std::string> argument(std::span<const std::string> args, std::string_view name) {
    const std::string prefix = tessalo::cat("--", name, "=");
    for (std::size_t i = 1; i < args.size(); ++i)
        if (args[i].starts_with(prefix)) return args[i].substr(prefix.size());
    return fail(tessalo::cat("missing ", prefix, "<value>"));
}

Result<std::uint32_t> parse_manager_pid(std::string_view text) {
    std::string_view digits = text;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    const char* reason = nullptr;
    if (text.empty()) reason = "cannot parse integer from empty string";
    for (char c : digits)
        if (c < '0' || c > '9') reason = "invalid digit found in string";
    if (digits.empty() && !reason) reason = "invalid digit found in string";  // a sign alone
    std::uint32_t value = 0;
    if (!reason) {
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (ec != std::errc() || end != digits.data() + digits.size()) reason = "number too large to fit in target type";
    }
    if (reason) return fail(tessalo::Error(reason).context("manager pid must be a positive integer"));
    return value;
}

Result<void> validate_manager(std::uint32_t pid, const fs::path& app) {
    // Read as the system's signed process id: every value from 2^31 up turns negative.
    const auto signed_pid = static_cast<pid_t>(pid);
    if (signed_pid <= 1 || signed_pid == ::getpid()) return fail("invalid manager process");
    auto exe = platform::exe_path_of_pid(signed_pid);
    if (!exe) return fail(std::move(exe.error()).context("read manager executable path"));
    if (exe->native().size() > MAX_MANAGER_PATH) return fail("manager path is too long");
    if (!launch_confirmation::process_matches_executable(*exe, manager_executable(app)))
        return fail("manager process does not belong to this assistant");
    return {};
}

Result<void> stop_manager(std::uint32_t pid) {
    const auto signed_pid = static_cast<pid_t>(pid);
    if (signed_pid == ::getpid()) return fail("refusing to stop updater process");
    // Whether the signal was delivered is not looked at: a manager that is already gone
    // shows up in the first check below.
    (void)::kill(signed_pid, SIGTERM);
    const auto deadline = Clock::now() + platform::Tools::current().timings().manager_stop_wait;
    for (;;) {
        if (Clock::now() >= deadline)
            return fail(tessalo::cat("assistant process did not exit within 8 seconds: PID ", pid));
        // Only "no such process" means gone; a check that fails otherwise (no permission,
        // for one) proves nothing, and the manager is given its time.
        if (::kill(signed_pid, 0) != 0 && errno == ESRCH) return {};
        std::this_thread::sleep_for(STOP_POLL);
    }
}

Result<void> launch_macos_app(const fs::path& app) {
    // Started as the desktop starts a program: a session of its own, so the manager outlives
    // the updater and whatever session the old manager ran in.
    platform::process::Options options;
    options.own_session = true;
    const pid_t child = TESSALO_TRY(platform::process::spawn_child(manager_executable(app), {}, options));
    const auto deadline = Clock::now() + LAUNCH_WATCH;
    for (;;) {
        // Past the deadline the manager is let go: it outlives the updater, never reaped here.
        if (Clock::now() >= deadline) return {};
        const auto ended = TESSALO_TRY(platform::process::poll_child(child));
        if (ended) return fail("assistant exited during startup");
        std::this_thread::sleep_for(LAUNCH_POLL);
    }
}

Result<void> update_macos(std::span<const std::string> args, const fs::path& installer, const fs::path& app,
                          std::uint32_t pid) {
    TESSALO_TRY(validate_manager(pid, app));
    const fs::path handoff = TESSALO_TRY(argument(args, "manifest"));
    const auto installation_id = TESSALO_TRY(credentials::load_or_create_installation_id(
        paths::default_app_state_dir() / "assistant-installation-id"));

    auto prepared = update_install::prepare(installer, handoff, app, current_version(), installation_id);
    if (!prepared) {
        log_event("assistant_update.prepare_failed", json::Value{{"stage", "verify_and_stage"}});
        return fail(std::move(prepared.error()));
    }
    TESSALO_TRY(update_install::verify_app(prepared->new_app, prepared->target_version));
    TESSALO_TRY(validate_manager(pid, app));
    std::this_thread::sleep_for(STOP_PAUSE);
    TESSALO_TRY(stop_manager(pid));

    auto swapped = update_install::replace_with_rollback(*prepared, verify_and_launch);
    if (!swapped) {
        // Whatever the rollback managed, a bundle that is the old version gets opened.
        if (update_install::verify_app(app, current_version())) open_bundle(app);
        log_outcome(*prepared, false);
        return swapped;
    }
    // The image copy is as large as the application and of no use once the new version
    // runs; the previous bundle stays for support.
    std::error_code ignored;
    fs::remove(prepared->verified_image, ignored);
    log_outcome(*prepared, true);
    return {};
}

Result<void> run(std::span<const std::string> args) {
    const std::string installer = TESSALO_TRY(argument(args, "installer"));
    const std::string pid_text = TESSALO_TRY(argument(args, "manager-pid"));
    const std::uint32_t pid = TESSALO_TRY(parse_manager_pid(pid_text));

    struct stat st {};
    if (::stat(installer.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return fail(tessalo::cat("assistant installer does not exist: ", installer));

    auto exe = platform::current_exe();
    if (!exe) return fail(std::move(exe.error()).context("locate assistant updater"));
    const auto app = bundle_of(*exe);
    if (!app) return fail("locate installed assistant app");
    if (::stat(app->c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return fail(tessalo::cat("assistant executable does not exist: ", app->string()));

    log_event("assistant_updater.start",
              json::Value{{"manager_pid", pid}, {"installer_path", utf8::lossy(installer)}});
    return update_macos(args, installer, *app, pid);
}

std::string error_report(const tessalo::Error& error) {
    std::string out = tessalo::cat("Error: ", error.message(), "\n");
    const auto& lines = error.lines();
    if (lines.size() > 1) {
        out += "\nCaused by:\n";
        for (std::size_t i = 1; i < lines.size(); ++i) out += tessalo::cat("    ", lines[i], "\n");
    }
    return out;
}

int main(std::span<const std::string> args) {
    auto result = run(args);
    if (result) return 0;
    const std::string report = error_report(result.error());
    std::fwrite(report.data(), 1, report.size(), stderr);
    return 1;
}

}  // namespace pellory_updater
