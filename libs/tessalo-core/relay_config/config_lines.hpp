#pragma once
// Line-level work on configuration texts: the clean-ups that must run even on a text that
// does not parse as TOML (hand-edited settings, a broken config.toml).
//
// Lines: a text is split at "\n", a "\r" just before it is dropped, and a final "\n" does
// not make an empty last line. A header line is a line whose trimmed text begins with "["
// and ends with "]"; headers are compared by their trimmed text.

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace relay_config {

/// The lines of `text` (views into it).
[[nodiscard]] std::vector<std::string_view> split_config_lines(std::string_view text);
/// True for a table header line (array-of-tables headers included).
[[nodiscard]] bool is_config_header_line(std::string_view line);
/// The key of a key line (trimmed text holding "=", not a comment, not a header): the
/// trimmed text before the first "="; empty when the line is no key line.
[[nodiscard]] std::string_view config_key_of_line(std::string_view line);
/// The lines joined with "\n" (no final "\n").
[[nodiscard]] std::string join_config_lines(const std::vector<std::string_view>& lines);

/// What a shared text declares: its table headers (trimmed) and the keys of the key lines
/// before its first header.
struct SharedConfigKeys {
    std::set<std::string, std::less<>> headers;
    std::set<std::string, std::less<>> root_keys;
};
[[nodiscard]] SharedConfigKeys shared_config_keys(std::string_view shared);

/// Trimmed; empty stays empty, anything else gets one "\n".
[[nodiscard]] std::string normalize_config_lines_text(std::string_view text);

/// Drops repeated tables and repeated undotted root keys, keeping the first of each, then
/// trims and ends the text with one "\n" (empty stays empty). Never fails.
///
/// Arrays of tables repeat their header for every element, so a header in double brackets
/// is never a repeat, and it starts a new element: the sub-table headers seen under the
/// previous element may appear again. No element is ever dropped.
[[nodiscard]] std::string normalize_duplicate_toml_text(std::string_view text);
/// The same operation under the name the joining of configuration sections uses.
[[nodiscard]] std::string normalize_config_text(std::string_view text);

/// A shared text split into what stays common and what belongs to the context text.
struct ContextSplit {
    /// Common lines joined with "\n" (untrimmed).
    std::string common;
    /// Context lines joined with "\n" (untrimmed).
    std::string context;
};
/// Walks the lines with an "in context" flag: a header beginning with "[mcp_servers.",
/// "[skills." or "[plugins." turns it on, any other header (the bare tables and every
/// array-of-tables header included) turns it off; every line, as written, goes to the
/// side the flag names after looking at it.
[[nodiscard]] ContextSplit split_context_sections(std::string_view text);

}  // namespace relay_config
