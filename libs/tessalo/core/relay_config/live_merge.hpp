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
// it belongs to whoever changed it last, told against the base (see `MergeNotes::base`):
// an entry whose live form equals its base form was not touched since and the new text
// decides; an entry changed or removed since then stays as the live file has it, at every
// later write.
//
// An entry is a value at its key path (however its tables are written), an
// `[mcp_servers.<id>]`, `[profiles.<id>]` or `[projects."<path>"]` table as a whole
// (sub-tables included), or an array as a whole: a plain array and an array of tables at
// one key are both arrays; only a table against a value is a clash.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tessalo/base/result.hpp"
#include "tessalo/core/toml_edit/toml_edit.hpp"

namespace relay_config {

/// The entries the shared text manages: its context entries as "<table>.<id>" (e.g.
/// "mcp_servers.docs"), which always follow the new text, and its other entries, which a
/// profile write may take out of the live file like the provider configuration.
[[nodiscard]] std::set<std::string, std::less<>> managed_context_entries(std::string_view shared);

/// An entry a write changed in the live file: its key path and what it holds now (none:
/// the write took it out).
struct BaseChange {
    std::vector<std::string> path;
    std::optional<toml_edit::Data> value;
};

/// What a merge reports besides its text.
struct MergeNotes {
    /// Keys where the live file and the new text hold a table against a value: the new
    /// text's side stands there (keys only, never values). A plain array against an array
    /// of tables is no clash: both are arrays, decided whole like any value.
    std::vector<std::string> clashes;
    /// When the composed text does not read back as what was decided: the first key where
    /// it differs (the merge then fails and nothing may be written).
    std::string mismatch;
    /// The next base of the profile written: per entry, the state that the profile and the
    /// live file last agreed on. The base rule, in full:
    ///
    /// - An entry whose live form equals the base's was not touched since that state: the
    ///   new text decides it (a profile edited in the settings since is written). One whose
    ///   live form differs (or that is gone) was changed since by the user or Codex: it
    ///   stays as the live file has it, whatever the profile's older copy holds.
    /// - After a write, the state agreed on is the file written wherever it holds what the
    ///   new text holds (the new text won, or both held the same), and the live entry for
    ///   one the new text does not name. Where the user's entry is kept against a new text
    ///   that names it otherwise, the old base stays, so the entry is still theirs at the
    ///   next write of the same text, and the one after.
    /// - After a back-fill, the state agreed on is the live file the profile took.
    /// - Writes for another profile move a profile's base only where they changed the live
    ///   file (`changes`): a change the manager made is nobody's edit, so switching back
    ///   writes the profile's own entry again.
    ///
    /// A profile with no base of its own yet (never written by this version) is told
    /// against the home's base, which only the writes' changes move. None when the text was
    /// not merged (a blank live file, a text that does not parse): the text written is then
    /// its own base.
    std::optional<std::string> base;
    /// The entries this write changed in the live file (decided entries, none of the rest).
    std::vector<BaseChange> changes;
};

/// `base_text` with `changes` made (see `MergeNotes::base`); none when it does not parse.
[[nodiscard]] std::optional<std::string> base_with_changes(std::string_view base_text,
                                                           const std::vector<BaseChange>& changes);

/// A base text for `data`: tables under their headers, every value as it was written. Bases
/// are read by their data alone; this marks them as the merge's own, so they are never
/// mistaken for a base of another history.
[[nodiscard]] std::string render_base(const toml_edit::Data& data);

/// The base of a profile just back-filled from `live_text` (the state they then agreed on:
/// the file it took), rendered as the merge's own; a text that does not parse stays as it is.
[[nodiscard]] std::string backfilled_base(std::string_view live_text);

/// `new_text` merged into `live_text` against `base_text`, decided on what the three texts
/// mean as TOML: a table is one table whether written under a header, by dotted keys or
/// inline, and keys compare by their unescaped names. A table both hold is merged key by
/// key; an MCP server, a legacy profile, a project, an array of tables and every value is
/// an entry decided whole. The manager's entries (provider configuration, the context
/// entries the shared text manages) follow the new text; the shared text's other entries
/// the new text lacks leave unless the user changed them since; any other live entry the
/// new text does not name stays. Where both hold an entry, it belongs to whoever changed it
/// last against the base (see `MergeNotes::base`); without a base (or with one of an earlier
/// version that shares no entry with the live file, which then comes from another history),
/// the new text decides.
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

/// The bases one Codex home keeps (live_commit.hpp stores them): the home's own, and each
/// profile's by its id.
struct LiveBases {
    std::optional<std::string> home;
    std::map<std::string, std::string, std::less<>> profiles;
};

/// A write of `new_text` for `profile` (none: for no profile) into `live_text`: merged
/// against the profile's own base, else the home's, after taking the live text as the base
/// of `backfilled` (the profile a switch has just back-filled from it); `bases` then holds
/// what the write leaves (the rule at `MergeNotes::base`). Without a merge (a blank live
/// file, a text that does not parse) the text written is the profile's base and the home's.
[[nodiscard]] tessalo::Result<std::string> merge_live_entries_for_profile(
    std::string_view new_text, std::string_view live_text, LiveBases& bases, const std::optional<std::string>& profile,
    const std::optional<std::string>& backfilled, const std::set<std::string, std::less<>>& managed_context,
    MergeNotes* notes = nullptr);

}  // namespace relay_config
