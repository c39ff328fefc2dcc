#pragma once
// Small helpers of the credential store: SHA-256, UUIDs, recognising a not-found cause and
// comparing the paths it checks.

#include <filesystem>
#include <string>
#include <string_view>

namespace assistant_credentials::detail {

/// Whether a line is the text `tessalo::os_error` writes for ENOENT (the number keeps it
/// recognisable whatever the locale).
[[nodiscard]] bool is_not_found_line(std::string_view line);

[[nodiscard]] std::string sha256_hex(std::string_view bytes);
/// A new random UUID version 4, lower-case hyphenated.
[[nodiscard]] std::string new_uuid_v4();
/// Whether the text is a UUID in one of the usual forms (hyphenated, 32 digits, braced, URN).
[[nodiscard]] bool parses_as_uuid(std::string_view text);

/// Whether any component of `path` is "..".
[[nodiscard]] bool has_dotdot(const std::filesystem::path& path);
/// Component-wise equality, ignoring repeated and trailing separators and "." parts.
[[nodiscard]] bool same_components(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace assistant_credentials::detail
