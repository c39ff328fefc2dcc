#pragma once
// Reading what other subsystems need about a Codex app folder: its candidates under an
// Applications root, its Info.plist values, its version and its executable.
//
// On Linux the app is the `chatgpt` package's install root (`/usr/lib/chatgpt` and the
// like): the executable `ChatGPT`, the launcher script `codex-launcher` beside it, and
// `resources/linux-package-metadata.json` naming the brand and the app's version. Any
// folder that is not a `.app` bundle is read as such a root first.
//
// The Windows package layout (a package folder holding `AppxManifest.xml` and `app/`) is
// still understood, because a user may hand in such a folder and the readers fall back on
// it. Finding the app (a typed or saved path, the discovery under the Applications roots)
// needs `codex_app::validate_codex_app`, which reads bundles through this module, so it lives
// one level up in app_discovery/.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessalo/base/result.hpp"
#include "tessalo/core/json/json.hpp"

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

/// The path with trailing separators dropped, so "/A/Codex.app/" has the extension "app".
[[nodiscard]] std::filesystem::path without_trailing_separator(const std::filesystem::path& path);
/// Whether the path (trailing separators dropped) has the extension ".app".
[[nodiscard]] bool has_app_extension(const std::filesystem::path& path);
/// The last component's text (trailing separators dropped).
[[nodiscard]] std::string last_component(const std::filesystem::path& path);
/// The package's metadata file under a Linux install root.
[[nodiscard]] std::filesystem::path linux_metadata_path(const std::filesystem::path& root);
/// The metadata file read as JSON (a missing, unreadable or malformed file is the error).
[[nodiscard]] tessalo::Result<json::Value> read_linux_metadata(const std::filesystem::path& root);
/// Whether `dir` looks like a Linux install root: its metadata file or its `ChatGPT` exists.
[[nodiscard]] bool is_linux_install_root(const std::filesystem::path& dir);
/// The install root a chosen path names: for the `ChatGPT` executable or the
/// `codex-launcher` script (also reached through a link such as `/usr/bin/chatgpt`) and for
/// its `resources` folder, the canonical install root; any other path unchanged.
[[nodiscard]] std::filesystem::path linux_install_root_of(const std::filesystem::path& path);
/// The Linux package's candidates under a root: the root itself, then its folders
/// "chatgpt", "Codex" and "ChatGPT".
[[nodiscard]] std::vector<std::filesystem::path> linux_app_candidates(const std::filesystem::path& dir);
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
