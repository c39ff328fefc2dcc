#include "unicode/white_space.hpp"

#include <cstdint>

namespace unicode {
namespace {

bool is_white_space(char32_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
        case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

/// Decodes one UTF-8 character at `s`; 0 length when the bytes are not well formed.
std::size_t decode(std::string_view s, char32_t& out) {
    if (s.empty()) return 0;
    auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) {
        out = b0;
        return 1;
    }
    std::size_t len = (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || s.size() < len) return 0;
    char32_t c = b0 & (0x7F >> len);
    for (std::size_t i = 1; i < len; ++i) {
        auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0) != 0x80) return 0;
        c = (c << 6) | (b & 0x3F);
    }
    out = c;
    return len;
}

}  // namespace

std::size_t white_space_prefix(std::string_view s) {
    char32_t c = 0;
    std::size_t len = decode(s, c);
    return len != 0 && is_white_space(c) ? len : 0;
}

std::size_t white_space_suffix(std::string_view s) {
    // White_Space characters are at most three bytes long.
    for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
        char32_t c = 0;
        std::string_view tail = s.substr(s.size() - len);
        if (decode(tail, c) == len) return is_white_space(c) ? len : 0;
    }
    return 0;
}

std::string_view trim_start_ws(std::string_view s) {
    while (std::size_t n = white_space_prefix(s)) s.remove_prefix(n);
    return s;
}

std::string_view trim_end_ws(std::string_view s) {
    while (std::size_t n = white_space_suffix(s)) s.remove_suffix(n);
    return s;
}

std::string_view trim_ws(std::string_view s) { return trim_end_ws(trim_start_ws(s)); }

bool has_control_char(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        char32_t c = 0;
        std::size_t len = decode(s.substr(i), c);
        if (len == 0) {
            ++i;
            continue;
        }
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
        i += len;
    }
    return false;
}

}  // namespace unicode
