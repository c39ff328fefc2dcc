#pragma once
// Small helpers of the credential store: recognising a not-found cause and comparing the
// paths it checks.

#include <filesystem>
#include <string>
#include <string_view>

namespace credentials::detail {

/// Whether a line is the text `tessalo::os_error` writes for ENOENT (the number keeps it
/// recognisable whatever the locale).
[[nodiscard]] bool is_not_found_line(std::string_view line);

/// Whether any component of `path` is "..".
[[nodiscard]] bool has_dotdot(const std::filesystem::path& path);
/// Component-wise equality, ignoring repeated and trailing separators and "." parts.
[[nodiscard]] bool same_components(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace credentials::detail
