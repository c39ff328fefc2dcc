#pragma once
// Joining the shared configuration sections, and the line-based strip of shared items from
// a profile's configuration text (the fallback when the structured strip cannot parse).

#include <string>
#include <string_view>
#include <vector>

namespace commands {

/// Sections trimmed, blank ones dropped, the rest joined by one blank line with a final
/// "\n", then duplicate-normalised; no section left gives the empty text. Never fails.
[[nodiscard]] std::string relay_join_config_sections(const std::vector<std::string_view>& sections);

/// Removes from `text` every table whose header line also stands in `common`, and every
/// root key line whose key `common` sets at its root. Never fails.
[[nodiscard]] std::string strip_common_config_text_fallback(std::string_view text, std::string_view common);

}  // namespace commands
