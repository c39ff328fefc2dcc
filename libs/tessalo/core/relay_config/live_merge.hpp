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
// it belongs to whoever changed it last: the base is what the manager meant for its
// entries at its last write into this Codex home (not the file it wrote: an entry it left
// to someone else keeps its older base form, see `MergeNotes::base`), so an entry whose
// live form equals its base form was not touched since and the new text decides; an entry
// changed or removed since then stays as the live file has it, at every later write.
//
// An entry is a value at its key path (however its tables are written), an
// `[mcp_servers.<id>]`, `[profiles.<id>]` or `[projects."<path>"]` table as a whole
// (sub-tables included), or an array as a whole: a plain array and an array of tables at
// one key are both arrays; only a table against a value is a clash.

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

/// What a merge reports besides its text.
struct MergeNotes {
    /// Keys where the live file and the new text hold a table against a value: the new
    /// text's side stands there (keys only, never values). A plain array against an array
    /// of tables is no clash: both are arrays, decided whole like any value.
    std::vector<std::string> clashes;
    /// When the composed text does not read back as what was decided: the first key where
    /// it differs (the merge then fails and nothing may be written).
    std::string mismatch;
    /// The next base, what the manager means for its entries after this write: the new
    /// text, where an entry someone else changed since the base (or one the new text does
    /// not name) holds what the old base held instead. None when the text was not merged (a
    /// blank live file, a text that does not parse): the text written is then its own base.
    std::optional<std::string> base;
};

/// `new_text` merged into `live_text` against `base_text`, decided on what the three texts
/// mean as TOML: a table is one table whether written under a header, by dotted keys or
/// inline, and keys compare by their unescaped names. A table both hold is merged key by
/// key; an MCP server, a legacy profile, a project, an array of tables and every value is
/// an entry decided whole. The manager's entries (provider configuration, the context
/// entries the shared text manages) follow the new text; the shared text's other entries
/// the new text lacks leave unless the user changed them since; any other live entry the
/// new text does not name stays. Where both hold an entry, it belongs to whoever changed it
/// last against the base (what the manager last meant to write); without a base (or with one
/// that shares no entry with the live file, which then comes from another history), the
/// new text decides.
///
/// The decisions are written into the live text with the format-preserving editor: the
/// live file's bytes, comments, order and quoting stay; a key the new text adds goes into
/// its table in that table's own form (inline, dotted keys, or a line below the header), a
/// new root key first among the root keys or after the new text's key before it; a table
/// the decision keeps that the edits emptied away (its last dotted key removed) is made
/// again under its own header. The cost grows with the keys the write changes. The
/// composed text is read back and compared with what was decided; when they differ the
/// merge fails ("无法把新配置合并进现有 config.toml，已保留原文件") and `notes` names the key.
/// Texts that do not parse give `new_text` unchanged (the live writer refuses them).
/// Byte-order marks are dropped from the result; new lines take the live file's first line
/// ending.
[[nodiscard]] tessalo::Result<std::string> merge_live_entries(std::string_view new_text, std::string_view live_text,
                                                              std::optional<std::string_view> base_text,
                                                              const std::set<std::string, std::less<>>& managed_context,
                                                              MergeNotes* notes = nullptr);

}  // namespace relay_config
