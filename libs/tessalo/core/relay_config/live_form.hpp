#pragma once
// What a write into the Codex home keeps of the live config.toml besides the user's own
// keys: the tables Codex and its desktop app keep there as machine state, the line endings
// and the byte-order mark.
//
// Ownership: `[projects."<path>"]` (folder trust decisions Codex writes itself),
// `[desktop]` (the desktop app's own namespace), `[notice]` and `[windows]` belong to Codex,
// not to any provider profile. A profile saved earlier cannot know the trust decisions made
// since, so when the live file holds one of these tables, every profile write, switch and
// clear keeps the live table byte for byte; only when the live file lacks it does the
// profile's own text stand.

#include <string>
#include <string_view>

namespace relay_config {

/// The root keys whose tables are Codex's machine state.
[[nodiscard]] bool is_machine_state_table(std::string_view root_key);

/// `new_text` with every machine-state table group that `live_text` holds under headers
/// taken from `live_text` byte for byte: the new text's blocks of that group are replaced
/// at the place of the first of them, or the live blocks are appended when it has none.
/// A result that would not parse falls back to removing the group from the new text with
/// the editor first; when even that does not parse, `new_text` is returned unchanged.
[[nodiscard]] std::string keep_live_machine_state(std::string_view new_text, std::string_view live_text);

/// Line endings of `text` made those of `reference`, line by line: a line that `reference`
/// also has (matched in order) takes that line's ending, any other line the reference's
/// first line ending. A reference without any line ending leaves `text` as it is.
[[nodiscard]] std::string keep_line_endings(std::string_view text, std::string_view reference);

/// The byte-order mark of `reference` kept: prepended when `reference` starts with one and
/// `text` does not.
[[nodiscard]] std::string keep_byte_order_mark(std::string_view text, std::string_view reference);

/// All three for a text about to replace the live config.toml `live_text` (a blank live
/// text leaves `new_text` as it is).
[[nodiscard]] std::string keep_live_file_form(std::string_view new_text, std::string_view live_text);

}  // namespace relay_config
