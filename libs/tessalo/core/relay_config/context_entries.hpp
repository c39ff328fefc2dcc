#pragma once
// Context entries: the MCP servers, skills and plugins that Codex reads from the tables
// `mcp_servers`, `skills` and `plugins` of its config.toml. The settings keep them as TOML
// text (`relayContextConfigContents`); every profile chooses which of them it takes.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tessalo/base/result.hpp"
#include "tessalo/core/json/json.hpp"
#include "tessalo/core/relay_config/context_entry.hpp"
#include "tessalo/core/settings/relay_profile.hpp"
#include "tessalo/core/toml_edit/toml_edit.hpp"

namespace relay_config {

/// "mcp", "mcpServer", "mcpServers" -> "mcp_servers"; "skill", "skills" -> "skills";
/// "plugin", "plugins" -> "plugins"; anything else "未知上下文类型：" + kind.
[[nodiscard]] tessalo::Result<std::string> context_table_name(std::string_view kind);

[[nodiscard]] tessalo::Result<CodexContextEntries> list_context_entries_from_common_config(std::string_view text);
/// The entry `id` (trimmed) of the table `kind` names becomes a table holding `body`'s items.
[[nodiscard]] tessalo::Result<std::string> upsert_context_entry_in_common_config(std::string_view text,
                                                                                 std::string_view kind,
                                                                                 std::string_view id,
                                                                                 std::string_view body);
/// Removes the entry `id` (trimmed); a table left empty leaves the text.
[[nodiscard]] tessalo::Result<std::string> delete_context_entry_from_common_config(std::string_view text,
                                                                                   std::string_view kind,
                                                                                   std::string_view id);

/// Removes every disabled entry table (`enabled` false, else `disabled` true).
void remove_disabled_context_tables(toml_edit::TableRef root);
/// Keeps only the keys of table `name` that are among `ids` (trimmed, blank ones dropped).
void filter_context_table_for_ids(toml_edit::TableRef root, std::string_view name, const std::vector<std::string>& ids);
[[nodiscard]] tessalo::Result<std::string> filter_common_config_for_selection(
    std::string_view shared, const settings::RelayContextSelection& selection);
[[nodiscard]] tessalo::Result<std::string> filter_common_config_for_profile(std::string_view shared,
                                                                            const settings::RelayProfile& profile);

/// Keeps the entries the user added to the live config.toml under the three tables, with
/// ids the shared text does not know, in `new_config`.
[[nodiscard]] tessalo::Result<std::string> preserve_unmanaged_live_context_entries(
    const std::filesystem::path& codex_home, std::string_view new_config, std::string_view shared);
/// Copies the enabled entries of `context` into the live text, replacing live entries of the
/// same ids; a disabled context entry removes the live entry with its id.
[[nodiscard]] tessalo::Result<std::string> sync_live_config_context_entries(std::string_view live,
                                                                            std::string_view context);

}  // namespace relay_config
