#include "tessalo/base/uuid.hpp"

#include <array>
#include <cstdlib>

#include "tessalo/base/random.hpp"

namespace tessalo {

std::string new_uuid_v4() {
    std::array<unsigned char, 16> b{};
    if (!fill_random(b.data(), b.size())) {
        // Failing here means the system cannot give randomness at all, and an id must still
        // be unique.
        std::abort();
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(hex[b[i] >> 4]);
        out.push_back(hex[b[i] & 0x0F]);
    }
    return out;
}

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool all_hex(std::string_view s) {
    for (char c : s)
        if (!is_hex(c)) return false;
    return true;
}

bool hyphenated(std::string_view s) {
    if (s.size() != 36) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? s[i] != '-' : !is_hex(s[i])) return false;
    }
    return true;
}

}  // namespace

bool parses_as_uuid(std::string_view text) {
    if (text.size() == 32) return all_hex(text);
    if (text.size() == 36) return hyphenated(text);
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') return hyphenated(text.substr(1, 36));
    if (text.size() == 45 && text.substr(0, 9) == "urn:uuid:") return hyphenated(text.substr(9));
    return false;
}

}  // namespace tessalo
