#include "tessalo/core/utf8/utf8.hpp"

#include <locale.h>
#include <wctype.h>

#include <cstring>

namespace utf8 {
namespace {

// Length of the maximal prefix of `text` that could start a well-formed sequence
// (Unicode 15, Table 3-7). 0 means the first byte can start nothing; a full sequence
// returns its length and sets `complete`.
std::size_t scan(std::string_view text, bool& complete, char32_t& cp) {
    complete = false;
    if (text.empty()) return 0;
    auto b0 = static_cast<unsigned char>(text[0]);
    if (b0 < 0x80) {
        complete = true;
        cp = b0;
        return 1;
    }
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 3;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 4;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    std::size_t i = 1;
    for (; i < need && i < text.size(); ++i) {
        auto b = static_cast<unsigned char>(text[i]);
        unsigned char l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
        if (b < l || b > h) return i;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (i == need) complete = true;
    return i;
}

}  // namespace

std::optional<Decoded> decode_one(std::string_view text) {
    bool complete;
    char32_t cp = 0;
    std::size_t n = scan(text, complete, cp);
    if (!complete) return std::nullopt;
    return Decoded{cp, n};
}

bool is_valid(std::string_view text) {
    while (!text.empty()) {
        // Runs of ASCII (most of a rollout file) are checked 32, then eight bytes at a time.
        while (text.size() >= 32) {
            std::uint64_t words[4];
            std::memcpy(words, text.data(), 32);
            if ((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080ULL) break;
            text.remove_prefix(32);
        }
        while (text.size() >= 8) {
            std::uint64_t word;
            std::memcpy(&word, text.data(), 8);
            if (word & 0x8080808080808080ULL) break;
            text.remove_prefix(8);
        }
        if (text.empty()) break;
        if (static_cast<unsigned char>(text.front()) < 0x80) {
            text.remove_prefix(1);
            continue;
        }
        auto d = decode_one(text);
        if (!d) return false;
        text.remove_prefix(d->len);
    }
    return true;
}

bool is_white_space(char32_t cp) {
    switch (cp) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
        case 0x85: case 0xA0: case 0x1680:
        case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

std::string_view trim_start(std::string_view text) {
    while (!text.empty()) {
        auto d = decode_one(text);
        if (!d || !is_white_space(d->cp)) break;
        text.remove_prefix(d->len);
    }
    return text;
}

std::string_view trim_end(std::string_view text) {
    while (!text.empty()) {
        // White space is at most 3 bytes long; try each possible start.
        bool trimmed = false;
        for (std::size_t len = 1; len <= 3 && len <= text.size(); ++len) {
            auto tail = text.substr(text.size() - len);
            auto d = decode_one(tail);
            if (d && d->len == len) {
                if (is_white_space(d->cp)) {
                    text.remove_suffix(len);
                    trimmed = true;
                }
                break;
            }
        }
        if (!trimmed) break;
    }
    return text;
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::string_view trim_ascii(std::string_view text) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

bool is_blank(std::string_view text) { return trim(text).empty(); }

bool has_control_char(std::string_view text) {
    while (!text.empty()) {
        auto d = decode_one(text);
        if (d && (d->cp <= 0x1F || (d->cp >= 0x7F && d->cp <= 0x9F))) return true;
        text.remove_prefix(d ? d->len : 1);
    }
    return false;
}

std::string_view cut(std::string_view text, std::size_t max_chars) {
    std::size_t pos = 0;
    for (std::size_t n = 0; n < max_chars && pos < text.size(); ++n) {
        auto d = decode_one(text.substr(pos));
        pos += d ? d->len : 1;
    }
    return text.substr(0, pos);
}

std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    while (!text.empty()) {
        auto d = decode_one(text);
        text.remove_prefix(d ? d->len : 1);
        ++n;
    }
    return n;
}

std::size_t complete_prefix(std::string_view text) {
    std::size_t i = text.size();
    for (std::size_t back = 0; i > 0 && back < 4; ++back) {
        const auto c = static_cast<unsigned char>(text[--i]);
        if ((c & 0xC0) == 0x80) continue;
        const std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        return i + len > text.size() ? i : text.size();
    }
    return text.size();
}

void append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string lossy(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        bool complete;
        char32_t cp = 0;
        std::size_t n = scan(text, complete, cp);
        if (complete) {
            out.append(text.substr(0, n));
        } else {
            out.append("\xEF\xBF\xBD");
            if (n == 0) n = 1;  // a byte that starts nothing is one subpart of its own
        }
        text.remove_prefix(n);
    }
    return out;
}

std::string lossy_path(const std::filesystem::path& path) { return lossy(path.native()); }

std::string to_lower(std::string_view text) {
    // glibc's built-in C.UTF-8 locale carries the Unicode case tables whatever the
    // process's own locale is; without it only ASCII letters are folded.
    static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        auto decoded = decode_one(text);
        if (!decoded) {
            out.push_back(text.front());
            text.remove_prefix(1);
            continue;
        }
        char32_t cp = decoded->cp;
        if (unicode != static_cast<locale_t>(nullptr)) {
            const auto lowered = static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), unicode));
            if (lowered <= 0x10FFFF && (lowered < 0xD800 || lowered > 0xDFFF)) cp = lowered;
        } else if (cp >= U'A' && cp <= U'Z') {
            cp += U'a' - U'A';
        }
        append(out, cp);
        text.remove_prefix(decoded->len);
    }
    return out;
}

}  // namespace utf8
