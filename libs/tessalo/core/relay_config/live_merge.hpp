#pragma once
// What a profile write keeps of the entries the user or Codex wrote into the live
// config.toml: a three-way merge of everything outside the provider configuration.
//
// Ownership: the provider configuration (root `model`, `model_provider`,
// `model_catalog_json`, `model_context_window`, `model_auto_compact_token_limit`,
// `tessalo_chat_base_url`, the `model_providers` table, and the context entries the shared
// text manages) belongs to the profile being written. Every other entry belongs to whoever
// changed it last: the base is the text the manager itself last wrote into this Codex home,
// so an entry whose live form equals its base form was not touched since and the new text
// decides; an entry added, changed or removed since then stays as the live file has it.
//
// An entry is a root key, a key of a table or sub-table, an `[mcp_servers.<id>]`,
// `[profiles.<id>]` or `[projects."<path>"]` table as a whole (sub-tables included), or an
// array of tables as a whole; the comment lines directly above it go with it.

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace relay_config {

/// The context entries the shared text manages, as "<table>.<id>" (e.g. "mcp_servers.docs").
[[nodiscard]] std::set<std::string, std::less<>> managed_context_entries(std::string_view shared);

/// `new_text` with the entries outside the provider configuration merged from `live_text`
/// against `base_text`. Without a base (or with one that shares no entry with the live
/// file, which then comes from another history), every live entry the new text lacks is
/// kept and the new text decides where both have it. Texts that do not parse, and a result
/// that would not parse, give `new_text` unchanged. Byte-order marks are dropped from the
/// result; line endings are those of the texts the kept parts come from.
[[nodiscard]] std::string merge_live_entries(std::string_view new_text, std::string_view live_text,
                                             std::optional<std::string_view> base_text,
                                             const std::set<std::string, std::less<>>& managed_context);

}  // namespace relay_config
