#pragma once
// What a write into the Codex home keeps of the live config.toml besides the user's own
// keys: the tables Codex and its desktop app keep there as machine state, the line endings
// and the byte-order mark.
//
// Ownership: `[projects."<path>"]` (folder trust decisions Codex writes itself),
// `[desktop]` (the desktop app's own namespace), `[notice]` and `[windows]` belong to Codex,
// not to any provider profile. A profile saved earlier cannot know the trust decisions made
// since, so when the live file holds one of these tables, every profile write and switch
// keeps the live table (the merge decides so, live_merge.hpp); only when the live file lacks
// it does the profile's own text stand.

#include <string>
#include <string_view>

namespace relay_config {

/// The root keys whose tables are Codex's machine state.
[[nodiscard]] bool is_machine_state_table(std::string_view root_key);

/// Line endings of `text` made those of `reference`, line by line: a line that `reference`
/// also has (matched in order) takes that line's ending, any other line the reference's
/// first line ending. A reference without any line ending leaves `text` as it is.
[[nodiscard]] std::string keep_line_endings(std::string_view text, std::string_view reference);

/// The byte-order mark of `reference` kept: prepended when `reference` starts with one and
/// `text` does not.
[[nodiscard]] std::string keep_byte_order_mark(std::string_view text, std::string_view reference);

}  // namespace relay_config
