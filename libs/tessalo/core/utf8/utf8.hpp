#pragma once
// UTF-8 helpers used wherever text crosses a border: user input, environment values,
// file names shown in answers.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace utf8 {

/// True when `text` is well-formed UTF-8 (no surrogates, no overlong forms, <= U+10FFFF).
[[nodiscard]] bool is_valid(std::string_view text);

/// True when `cp` has the Unicode White_Space property.
[[nodiscard]] bool is_white_space(char32_t cp);

/// `text` without leading and trailing Unicode White_Space (all 25 code points, not just
/// ASCII). Bytes that are not valid UTF-8 are never trimmed.
[[nodiscard]] std::string_view trim(std::string_view text);
[[nodiscard]] std::string_view trim_start(std::string_view text);
[[nodiscard]] std::string_view trim_end(std::string_view text);
/// `text` without leading and trailing ASCII white space (space, \t, \n, \v, \f, \r) only:
/// for machine formats and tool output, where other white space is content.
[[nodiscard]] std::string_view trim_ascii(std::string_view text);
/// True when `text` is empty after `trim`.
[[nodiscard]] bool is_blank(std::string_view text);

/// True when `text` holds a character in U+0000..U+001F or U+007F..U+009F (ill-formed
/// bytes are skipped).
[[nodiscard]] bool has_control_char(std::string_view text);

/// The first `max_chars` scalar values of `text` (all of it when shorter). A cut never
/// splits a multi-byte sequence; each invalid byte counts as one value.
[[nodiscard]] std::string_view cut(std::string_view text, std::size_t max_chars);
/// Number of scalar values (each invalid byte counts as one).
[[nodiscard]] std::size_t char_count(std::string_view text);

/// `text` with every maximal ill-formed subsequence replaced by one U+FFFD.
[[nodiscard]] std::string lossy(std::string_view text);
/// The path's bytes as text, ill-formed bytes replaced by U+FFFD (for answers and logs).
[[nodiscard]] std::string lossy_path(const std::filesystem::path& path);

/// The Unicode simple lower case of every scalar value of `text` (valid UTF-8 expected; an
/// invalid byte is kept as it is). For sort keys and comparisons, not for display.
[[nodiscard]] std::string to_lower(std::string_view text);

/// Decodes one scalar value at the start of `text`: the value and its length in bytes,
/// or none when `text` does not start with a well-formed sequence.
struct Decoded {
    char32_t cp;
    std::size_t len;
};
[[nodiscard]] std::optional<Decoded> decode_one(std::string_view text);

/// The length of `text` without a UTF-8 sequence that its end cuts short (text read in
/// pieces: the sequence continues in the next piece). Ill-formed bytes are left in place.
[[nodiscard]] std::size_t complete_prefix(std::string_view text);

/// Appends the UTF-8 form of `cp` (must be a scalar value).
void append(std::string& out, char32_t cp);

}  // namespace utf8
