#pragma once
// Finding the Codex desktop app and reading what other subsystems need about an app folder:
// its version, its executable and the normalised form of a typed or saved path.
//
// On this platform an app is a `.app` bundle that passes `macos::validate_codex_app`. The
// Windows package layout (a package folder holding `AppxManifest.xml` and `app/`) is still
// understood, because a user may hand in such a folder and the readers fall back on it.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app_paths {

/// One known Codex package family of the Windows layout.
struct CodexPackageSpec {
    std::string_view family;
    std::string_view app_id;
    std::array<std::string_view, 3> executables;
};

/// The two known families, in lookup order.
[[nodiscard]] const std::array<CodexPackageSpec, 2>& codex_package_specs();

/// A package folder name split into its family row and version text.
struct CodexPackageParts {
    const CodexPackageSpec* spec = nullptr;
    std::string version;
};

/// Explicit path first, then the saved path (when not blank: its normalisation, even if
/// that finds nothing), else the discovery.
[[nodiscard]] std::optional<std::filesystem::path> resolve_codex_app_dir_with_saved(
    const std::optional<std::filesystem::path>& explicit_path, const std::optional<std::string>& saved);
[[nodiscard]] std::optional<std::filesystem::path> normalize_codex_app_path(const std::filesystem::path& path);
/// The one valid bundle under the Applications roots; none when there is none or several.
[[nodiscard]] std::optional<std::filesystem::path> find_macos_codex_app_default();
[[nodiscard]] std::vector<std::filesystem::path> macos_app_candidates(const std::filesystem::path& dir);
[[nodiscard]] std::optional<std::string> macos_app_plist_value(const std::filesystem::path& app, const char* key);
[[nodiscard]] std::optional<std::string> codex_app_version(const std::filesystem::path& app);
/// Always a path (it need not exist).
[[nodiscard]] std::filesystem::path build_codex_executable(const std::filesystem::path& app);
[[nodiscard]] std::optional<std::filesystem::path> executable_in_dir(const std::filesystem::path& dir);
[[nodiscard]] bool is_supported_app_executable_name(std::string_view name);
[[nodiscard]] std::optional<std::string> package_name_from_app_dir(const std::filesystem::path& path);
[[nodiscard]] std::optional<CodexPackageParts> codex_package_parts(std::string_view name);
[[nodiscard]] std::optional<CodexPackageParts> package_spec_from_path(const std::filesystem::path& path);
[[nodiscard]] std::optional<std::array<std::uint32_t, 4>> four_part_version(std::string_view text);
[[nodiscard]] std::optional<std::string> xml_attribute(std::string_view tag, std::string_view name);

}  // namespace app_paths
