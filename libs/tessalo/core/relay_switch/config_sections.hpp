#pragma once
// Joining the shared configuration sections, the line-based strip of shared items from a
// profile's configuration text (the fallback when the structured strip cannot parse), and
// the reading of a Codex home file that may be missing.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tessalo/base/result.hpp"

namespace relay_switch {

/// Sections trimmed, blank ones dropped, the rest joined by one blank line with a final
/// "\n", then duplicate-normalised; no section left gives the empty text. Never fails.
[[nodiscard]] std::string relay_join_config_sections(const std::vector<std::string_view>& sections);

/// Removes from `text` every table whose header line also stands in `common`, and every
/// root key line whose key `common` sets at its root. Never fails.
[[nodiscard]] std::string strip_common_config_text_fallback(std::string_view text, std::string_view common);

/// A Codex home file read whole as UTF-8 text (`config_text::read_optional_text`'s
/// reading): a missing file is the empty text; any other failure is the operating
/// system's or the decoder's own message, with no path added.
[[nodiscard]] tessalo::Result<std::string> read_optional_text_file(const std::filesystem::path& path);

}  // namespace relay_switch
