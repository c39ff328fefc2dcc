#pragma once
// Byte tests shared by the two rollout JSON parsers (the whole-line scanner and the one fed
// in pieces), so both accept and refuse the same strings.

#include <array>
#include <cstdint>
#include <string_view>

namespace rollout::json_bytes {

/// Bytes that end the fast path inside a string: '"', '\\', controls and non-ASCII.
inline constexpr std::array<bool, 256> STRING_SPECIAL = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = true;
    for (int c = 0x80; c < 0x100; ++c) t[c] = true;
    t['"'] = true;
    t['\\'] = true;
    return t;
}();

/// True when some byte of the eight in `w` is special (see STRING_SPECIAL).
inline bool word_has_special(std::uint64_t w) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    const std::uint64_t quote = w ^ (ones * '"');
    const std::uint64_t slash = w ^ (ones * '\\');
    const std::uint64_t zero_quote = (quote - ones) & ~quote;
    const std::uint64_t zero_slash = (slash - ones) & ~slash;
    const std::uint64_t below_space = (w - ones * 0x20) & ~w;
    return ((zero_quote | zero_slash | below_space) & highs) != 0 || (w & highs) != 0;
}

/// True for the bytes that end a string's plain text whatever came before: '"', '\\' and
/// controls (non-ASCII bytes of text already checked are plain).
inline bool is_delimiter(char c) { return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20; }

/// True when some byte of the eight in `w` is a delimiter (see is_delimiter).
inline bool word_has_delimiter(std::uint64_t w) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    const std::uint64_t quote = w ^ (ones * '"');
    const std::uint64_t slash = w ^ (ones * '\\');
    return (((quote - ones) & ~quote) | ((slash - ones) & ~slash) | ((w - ones * 0x20) & ~w)) & highs;
}

inline int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/// The value of the 4 hex digits at `p` (bounds checked by the caller), -1 when one is not.
inline int hex4(const char* p) {
    int v = 0;
    for (int i = 0; i < 4; ++i) {
        const int h = hex_value(p[i]);
        if (h < 0) return -1;
        v = v * 16 + h;
    }
    return v;
}

/// The byte after a backslash that makes a one-character escape, and what it stands for
/// (0 when it is none; "\\u" is handled apart).
inline char short_escape(char e) {
    switch (e) {
        case '"': return '"';
        case '\\': return '\\';
        case '/': return '/';
        case 'b': return '\b';
        case 'f': return '\f';
        case 'n': return '\n';
        case 'r': return '\r';
        case 't': return '\t';
        default: return 0;
    }
}

inline bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace rollout::json_bytes
