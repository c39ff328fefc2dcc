#pragma once
// The two entry points (the silent shortcut and the management console shortcut), the
// install root, and where the companion programs come from.
//
// On Linux an entry point is a desktop entry, the counterpart of a launcher bundle in an
// Applications folder: `<install root>/<identifier>.desktop`, where the install root is the
// user's applications folder (`$XDG_DATA_HOME/applications`) or the `installRoot` option.
// Its Exec starts its own copy of the companion program, kept with the icon in a folder
// the manager owns (`<data home>/pellory-assistant/entrypoints/<identifier>/`). Nothing is
// written under /Applications.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessalo/base/result.hpp"
#include "tessalo/core/desktop_entry/desktop_entry.hpp"
#include "tessalo/core/json/json.hpp"

namespace install {

namespace fs = std::filesystem;

enum class EntryPoint : std::uint8_t { silent, management };

/// The caller's options (`uninstall_entrypoints` `options`); every member optional.
struct InstallOptions {
    std::optional<std::string> install_root;
    std::optional<std::string> launcher_path;
    std::optional<std::string> manager_path;
    bool remove_owned_data = false;

    /// Decodes the JSON object or array form; the error text is the bridge's decoder text.
    [[nodiscard]] static tessalo::Result<InstallOptions> from_command(const json::Value& value);
};

struct ShortcutState {
    bool installed = false;
    std::optional<std::string> path;

    [[nodiscard]] static ShortcutState from_candidates(const std::vector<fs::path>& candidates);
    [[nodiscard]] static ShortcutState missing(const std::optional<fs::path>& path);
    [[nodiscard]] json::Value to_json() const;
};

struct EntryPointState {
    ShortcutState silent_shortcut;
    ShortcutState management_shortcut;
};

/// Everything needed to write one entry point.
struct DesktopEntryPoint {
    fs::path entry_file;      ///< `<install root>/<identifier>.desktop`
    fs::path data_dir;        ///< the manager's folder for the companion copy and the icon
    fs::path source_program;  ///< where the companion program is copied from
    std::string program_name; ///< the companion's file name ("pellory-runtime", ...)
};

/// How an entry-point action ended; the answer writes it as "ok" or "failed".
enum class ActionStatus : std::uint8_t { ok, failed };
[[nodiscard]] std::string_view to_string(ActionStatus status);

/// `status`, `message`, `silent_shortcut`, `management_shortcut`.
struct InstallActionResult {
    ActionStatus status = ActionStatus::ok;
    std::string message;
    EntryPointState state;

    [[nodiscard]] json::Value to_json() const;
};

// ---- names ----
[[nodiscard]] const char* bundle_name(EntryPoint which);
[[nodiscard]] std::string bundle_identifier(EntryPoint which);
[[nodiscard]] const char* bundle_executable(EntryPoint which);
[[nodiscard]] const char* companion_name(EntryPoint which);
/// `<identifier>.desktop`.
[[nodiscard]] std::string entry_file_name(EntryPoint which);
/// The icon's file name beside the manager and in an entry point's folder.
inline constexpr const char* kIconName = "codex-logo.png";

// ---- paths ----
[[nodiscard]] std::optional<std::pair<fs::path, std::string>> macos_applications_dir_and_app_name_from_exe(const fs::path& exe);
[[nodiscard]] fs::path macos_preferred_bundle_binary(const fs::path& exe, const std::string& companion, const std::string& bundle_exe);
[[nodiscard]] fs::path companion_binary_path_from_exe(const fs::path& exe, const std::string& companion);
[[nodiscard]] fs::path companion_binary_path(const std::string& companion);
[[nodiscard]] fs::path option_or_current_exe(const std::optional<std::string>& option, const std::string& companion);
/// The user's applications folder (`desktop_entry::applications_dir`).
[[nodiscard]] fs::path default_install_root();
/// `<data home>/pellory-assistant/entrypoints/<identifier>`.
[[nodiscard]] fs::path entrypoint_data_dir(EntryPoint which);
[[nodiscard]] fs::path install_root_or_default(const InstallOptions& options);
[[nodiscard]] std::vector<fs::path> entrypoint_candidates(const fs::path& root, EntryPoint which);
[[nodiscard]] EntryPointState inspect_entrypoints();

// ---- writing ----
namespace desktop {
[[nodiscard]] DesktopEntryPoint build_entry_point(const InstallOptions& options, EntryPoint which);
/// The desktop entry's content: Name, Exec (the companion copy), Icon (the copied icon when
/// there is one), NoDisplay=false, Terminal=false.
[[nodiscard]] desktop_entry::Entry entry_of(const DesktopEntryPoint& point, EntryPoint which);
/// Copies the companion and the icon into the entry point's folder, then writes the entry
/// (each file replaced atomically; the entry 0644, the companion copy 0755).
[[nodiscard]] tessalo::Result<void> write_entry_point(const DesktopEntryPoint& point, EntryPoint which);
[[nodiscard]] tessalo::Result<void> copy_icon(const fs::path& dir);
[[nodiscard]] tessalo::Result<void> install_entry_points(const InstallOptions& options);
/// Removes what install wrote: each entry file and each entry point's folder.
[[nodiscard]] tessalo::Result<void> uninstall_entry_points(const InstallOptions& options);
}  // namespace desktop

/// Refuses options that would write outside what the caller may name (see the .cpp).
[[nodiscard]] tessalo::Result<void> check_options(const InstallOptions& options);

// ---- operations answered by the entry-point commands ----
[[nodiscard]] InstallActionResult action_result(const tessalo::Result<void>& outcome, const std::string& success_message);
[[nodiscard]] InstallActionResult install_entrypoints(const InstallOptions& options);
[[nodiscard]] InstallActionResult repair_entrypoints(const InstallOptions& options);
[[nodiscard]] InstallActionResult uninstall_entrypoints(const InstallOptions& options);
[[nodiscard]] tessalo::Result<void> remove_owned_data();
[[nodiscard]] InstallActionResult install_background_failure(const std::string& action_label, const std::string& task_error);

namespace testing {
/// Replaces the running executable's path for the whole process (tests only); none restores it.
void set_running_exe(std::optional<fs::path> exe);
}  // namespace testing

}  // namespace install
