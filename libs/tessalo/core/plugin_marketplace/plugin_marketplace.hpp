#pragma once
// Codex's locally cached curated plugin marketplace: when Codex has cached it under
// `.tmp/plugins-remote` in the Codex home, every live write registers it in config.toml
// so a relay switch never hides the user's curated plugins. The cache is only read here.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessalo/base/result.hpp"
#include "tessalo/core/toml_edit/toml_edit.hpp"

namespace plugin_marketplace {

inline constexpr std::string_view k_curated_remote_name = "openai-curated-remote";

/// The cache root when its manifest names "openai-curated-remote", lists at least one
/// plugin and the root has a `plugins` folder; none otherwise. An unreadable or
/// malformed manifest is an error.
[[nodiscard]] tessalo::Result<std::optional<std::filesystem::path>> local_openai_curated_remote_marketplace_root(
    const std::filesystem::path& codex_home);

/// `config_text` with the cached marketplace registered, or unchanged without a cache.
[[nodiscard]] tessalo::Result<std::string> preserve_openai_curated_remote_marketplace_config(
    const std::filesystem::path& codex_home, std::string_view config_text);

/// Registers each marketplace name as a local source at `root` and enables each plugin id
/// (an existing boolean `enabled` is left alone). The result ends as `config_text` does
/// (`config_text::end_as`): with a line ending, or without one where the text has none.
[[nodiscard]] tessalo::Result<std::string> merge_marketplace_configs_and_plugins_into_text(
    std::string_view config_text, const std::vector<std::string>& marketplace_names, const std::filesystem::path& root,
    const std::vector<std::string>& plugin_ids);

/// The root item `key` as a standard table (a value or inline table there is replaced).
[[nodiscard]] tessalo::Result<toml_edit::TableRef> table_mut_or_insert(toml_edit::Document& doc, std::string_view key);

}  // namespace plugin_marketplace
