#pragma once
// Small helpers of the credential store: I/O error texts that stay recognisable, UTF-8
// checks, SHA-256 and UUIDs.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace assistant_credentials::detail {

/// The system's text for `errnum` with its number, e.g. "No such file or directory (os error 2)".
/// The number keeps a not-found cause recognisable whatever the locale.
[[nodiscard]] std::string io_error_text(int errnum);
/// An error holding only the I/O cause.
[[nodiscard]] tessalo::Error io_error(int errnum);
/// `outer` with the I/O error as its cause.
[[nodiscard]] tessalo::Error io_error(std::string outer, int errnum);
/// Whether a line is the cause written for ENOENT.
[[nodiscard]] bool is_not_found_line(std::string_view line);

[[nodiscard]] bool is_valid_utf8(std::string_view bytes);
/// Trims Unicode white space (the White_Space property) at both ends.
[[nodiscard]] std::string_view trim_unicode(std::string_view text);
/// Whether the text holds a code point in U+0000..U+001F or U+007F..U+009F.
[[nodiscard]] bool has_control(std::string_view utf8);

[[nodiscard]] std::string sha256_hex(std::string_view bytes);
/// A new random UUID version 4, lower-case hyphenated.
[[nodiscard]] std::string new_uuid_v4();
/// Whether the text is a UUID in one of the usual forms (hyphenated, 32 digits, braced, URN).
[[nodiscard]] bool parses_as_uuid(std::string_view text);

/// Replaces `path` whole through a temporary sibling and a rename (parents created).
[[nodiscard]] tessalo::Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes);

/// The whole file; a failure is the I/O error text alone.
[[nodiscard]] tessalo::Result<std::string> read_whole(const std::filesystem::path& path);

/// The manager's state directory.
[[nodiscard]] std::filesystem::path app_state_dir();

}  // namespace assistant_credentials::detail
