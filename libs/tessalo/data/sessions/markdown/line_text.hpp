#pragma once
// Line and newline rules shared by the export and the rollout discovery.

#include <string>
#include <string_view>

namespace sessions::markdown {

/// The read error of a rollout that is not UTF-8 text (worded as Codex's own reader).
inline constexpr std::string_view kInvalidUtf8 = "stream did not contain valid UTF-8";

/// True when the line is empty or only Unicode white space.
[[nodiscard]] bool is_blank_line(std::string_view line);

/// Turns "\r\n" and lone "\r" into "\n" in place.
void normalize_newlines_in_place(std::string& text);

}  // namespace sessions::markdown
