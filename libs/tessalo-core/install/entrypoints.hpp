#pragma once
// The two entry-point application bundles (the silent shortcut and the management
// console shortcut), the install root, and where the companion programs come from.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "json/json.hpp"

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

struct MacosAppBundle {
    fs::path bundle_dir;
    std::string info_plist;
    std::string launcher;
    fs::path source_program;
    std::string program_name;
};

/// `status`, `message`, `silent_shortcut`, `management_shortcut`.
struct InstallActionResult {
    std::string status;
    std::string message;
    EntryPointState state;

    [[nodiscard]] json::Value to_json() const;
};

// ---- names ----
[[nodiscard]] const char* bundle_name(EntryPoint which);
[[nodiscard]] std::string bundle_identifier(EntryPoint which);
[[nodiscard]] const char* bundle_executable(EntryPoint which);
[[nodiscard]] const char* companion_name(EntryPoint which);
[[nodiscard]] std::string info_plist_text(EntryPoint which);
[[nodiscard]] std::string launcher_text(EntryPoint which);

// ---- paths ----
[[nodiscard]] std::optional<std::pair<fs::path, std::string>> macos_applications_dir_and_app_name_from_exe(const fs::path& exe);
[[nodiscard]] fs::path macos_preferred_bundle_binary(const fs::path& exe, const std::string& companion, const std::string& bundle_exe);
[[nodiscard]] fs::path companion_binary_path_from_exe(const fs::path& exe, const std::string& companion);
[[nodiscard]] fs::path companion_binary_path(const std::string& companion);
[[nodiscard]] fs::path option_or_current_exe(const std::optional<std::string>& option, const std::string& companion);
[[nodiscard]] fs::path default_install_root();
[[nodiscard]] fs::path install_root_or_default(const InstallOptions& options);
[[nodiscard]] std::vector<fs::path> entrypoint_candidates(const fs::path& root, EntryPoint which);
[[nodiscard]] EntryPointState inspect_entrypoints();

// ---- writing ----
namespace macos {
[[nodiscard]] MacosAppBundle build_app_bundle(const InstallOptions& options, EntryPoint which);
[[nodiscard]] tessalo::Result<void> write_bundle(const MacosAppBundle& bundle);
[[nodiscard]] tessalo::Result<void> copy_icon(const fs::path& resources_dir);
[[nodiscard]] tessalo::Result<void> install_app_bundles(const InstallOptions& options);
[[nodiscard]] tessalo::Result<void> uninstall_app_bundles(const InstallOptions& options);
}  // namespace macos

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
