#pragma once
// Trimming by the Unicode White_Space property (what users and upstreams mean by
// "surrounding blanks", U+3000 and U+0085 included), over UTF-8 text.

#include <string_view>

namespace unicode {

/// Length in bytes of the White_Space character at the start of `s`, or 0.
[[nodiscard]] std::size_t white_space_prefix(std::string_view s);
/// Length in bytes of the White_Space character at the end of `s`, or 0.
[[nodiscard]] std::size_t white_space_suffix(std::string_view s);

[[nodiscard]] std::string_view trim_start_ws(std::string_view s);
[[nodiscard]] std::string_view trim_end_ws(std::string_view s);
[[nodiscard]] std::string_view trim_ws(std::string_view s);

/// True when `s` holds a character in U+0000..U+001F or U+007F..U+009F.
[[nodiscard]] bool has_control_char(std::string_view s);

}  // namespace unicode
