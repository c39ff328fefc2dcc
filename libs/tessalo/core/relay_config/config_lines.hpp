#pragma once
// Line-level work on the shared configuration texts: the clean-ups that must run even on a
// text that does not parse as TOML (hand-edited settings, a broken config.toml). Lines,
// header lines and key lines are those of tessalo/core/config_text/lines.hpp; headers are compared by
// their trimmed text. The results are rebuilt from the line contents joined with "\n".

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tessalo/core/config_text/lines.hpp"

namespace relay_config {

/// What a shared text declares: its table headers (trimmed) and the keys of the key lines
/// before its first header.
struct SharedConfigKeys {
    std::set<std::string, std::less<>> headers;
    std::set<std::string, std::less<>> root_keys;
};
[[nodiscard]] SharedConfigKeys shared_config_keys(std::string_view shared);

/// Drops repeated tables and repeated undotted root keys, keeping the first of each, then
/// trims and ends the text with one "\n" (empty stays empty). Never fails. A text that
/// parses has no repeats: it loses no line (a line inside a multi-line string is no key).
/// Repeats are cleaned line by line only in a text that does not parse (settings written by
/// hand or by older versions), where no parsed reading exists.
///
/// Arrays of tables repeat their header for every element, so a header in double brackets
/// is never a repeat, and it starts a new element: the sub-table headers seen under the
/// previous element may appear again. No element is ever dropped.
[[nodiscard]] std::string normalize_duplicate_toml_text(std::string_view text);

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
