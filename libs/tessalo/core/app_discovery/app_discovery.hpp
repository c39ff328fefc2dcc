#pragma once
// Finding the Codex desktop app: the normalised form of a typed or saved path, and the
// discovery under the Applications roots.
//
// An app is the Linux package's install root (or a `.app` bundle) that passes
// `codex_app::validate_codex_app`; the Windows package layout is still accepted for a typed or
// saved path. This module sits
// above codex_app, which reads bundles through app_paths/.

#include <filesystem>
#include <optional>
#include <string>

namespace app_discovery {

/// Explicit path first, then the saved path (when not blank: its normalisation, even if
/// that finds nothing), else the discovery.
[[nodiscard]] std::optional<std::filesystem::path> resolve_codex_app_dir_with_saved(
    const std::optional<std::filesystem::path>& explicit_path, const std::optional<std::string>& saved);
[[nodiscard]] std::optional<std::filesystem::path> normalize_codex_app_path(const std::filesystem::path& path);
/// The one valid app under the Applications roots; none when there is none or several.
[[nodiscard]] std::optional<std::filesystem::path> find_macos_codex_app_default();

}  // namespace app_discovery
