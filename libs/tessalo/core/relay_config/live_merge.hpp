#pragma once
// What a profile write keeps of the entries the user or Codex wrote into the live
// config.toml: a three-way merge into the live file, which keeps its order and comments.
//
// Ownership: the manager owns the provider configuration (root `model`, `model_provider`,
// `model_catalog_json`, `model_context_window`, `model_auto_compact_token_limit`,
// `tessalo_chat_base_url`, the `model_providers` table) and the shared text's entries;
// the context entries the shared text manages always follow the profile being written.
// Only the manager's entries ever leave the live file with a write: an entry of the user
// or of Codex that the new text does not name stays as it is. Where both have an entry,
// it belongs to whoever changed it last: the base is the text the manager itself last
// wrote into this Codex home, so an entry whose live form equals its base form was not
// touched since and the new text decides; an entry changed or removed since then stays as
// the live file has it.
//
// An entry is a root key, a key of a table or sub-table, an `[mcp_servers.<id>]`,
// `[profiles.<id>]` or `[projects."<path>"]` table as a whole (sub-tables included), or an
// array of tables as a whole; the comment lines directly above it go with it.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tessalo/base/result.hpp"

namespace relay_config {

/// The entries the shared text manages: its context entries as "<table>.<id>" (e.g.
/// "mcp_servers.docs"), which always follow the new text, and its other entries, which a
/// profile write may take out of the live file like the provider configuration.
[[nodiscard]] std::set<std::string, std::less<>> managed_context_entries(std::string_view shared);

/// `new_text` merged into `live_text` against `base_text`. The result is the live file in
/// its own order, bytes and comments, with: the entries the new text decides in their new
/// form at their place; the manager's entries (provider configuration, shared entries) the
/// new text lacks taken out, and no other entry; the new text's other entries added beside
/// their neighbours in the new text. Without a base (or with one that shares no entry with
/// the live file, which then comes from another history), the new text decides where both
/// have an entry. An entry both hold with the same data (spacing, comments and key quoting
/// aside) keeps its live bytes.
///
/// A live entry that clashes with the new text (defines one key another way) gives way to
/// the new text's side; `clashes` (when given) receives their dotted keys. Texts that do
/// not parse give `new_text` unchanged (the live writer refuses them); a merge that still
/// would not parse fails ("无法把新配置合并进现有 config.toml，已保留原文件"). Byte-order
/// marks are dropped from the result; line endings are those of the texts the kept parts
/// come from.
[[nodiscard]] tessalo::Result<std::string> merge_live_entries(std::string_view new_text, std::string_view live_text,
                                                              std::optional<std::string_view> base_text,
                                                              const std::set<std::string, std::less<>>& managed_context,
                                                              std::vector<std::string>* clashes = nullptr);

}  // namespace relay_config
