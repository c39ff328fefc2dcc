#pragma once
// The per-profile model catalog file of a relay profile write: when the profile gives its
// models a context window, Codex learns it only from a catalog file named by
// `model_catalog_json`, so the profile write adds `model-catalogs/<profile id>.json` and
// points config.toml at it. A catalog chosen elsewhere is never replaced.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tessalo/base/result.hpp"
#include "tessalo/core/settings/relay_profile.hpp"

namespace relay_config {

/// The id with every character outside [A-Za-z0-9_-] (a non-ASCII one counting once) as "-".
[[nodiscard]] std::string sanitize_catalog_filename(std::string_view profile_id);
/// "model-catalogs/<sanitised id>.json".
[[nodiscard]] std::string profile_catalog_file(std::string_view profile_id);

/// The longest profile id (in bytes) whose catalog file still has a name the file systems
/// of a Codex home accept (255 bytes), counting the temporary sibling the file is put back
/// through (".<name>.<12 hex digits>.tmp"). The sanitised id is never longer than the id.
inline constexpr std::size_t k_max_catalog_profile_id_bytes =
    255 - std::string_view(".json").size() - std::string_view("..123456789012.tmp").size();

/// The possibly changed config.toml text; may write the profile's catalog file.
[[nodiscard]] tessalo::Result<std::string> apply_model_catalog_to_config(const std::filesystem::path& codex_home,
                                                                         const settings::RelayProfile& profile,
                                                                         std::string_view config_text);

/// Blank gives none; otherwise an unsigned 64-bit decimal above 0 ("{label}必须是正整数",
/// "{label}必须大于 0").
[[nodiscard]] tessalo::Result<std::optional<std::uint64_t>> parse_optional_positive_u64(std::string_view text,
                                                                                        std::string_view label);

}  // namespace relay_config
