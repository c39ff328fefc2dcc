#include "credentials/detail.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstring>
#include <system_error>
#include <vector>

#include "core/cat.hpp"

namespace assistant_credentials::detail {

bool is_not_found_line(std::string_view line) {
    static const std::string suffix = tessalo::cat(" (os error ", ENOENT, ")");
    return line.size() >= suffix.size() && line.substr(line.size() - suffix.size()) == suffix;
}

std::string sha256_hex(std::string_view bytes) {
    std::array<unsigned char, 32> digest{};
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &len, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (unsigned int i = 0; i < len; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 0x0F]);
    }
    return out;
}

std::string new_uuid_v4() {
    std::array<unsigned char, 16> b{};
    if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
        // OpenSSL's generator seeds itself from the kernel; failing here means the system
        // cannot give randomness at all, and an id must still be unique.
        std::abort();
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    static const char* hex = "0123456789abcdef";
    std::string out;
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

bool has_dotdot(const std::filesystem::path& path) {
    for (const auto& part : path)
        if (part == "..") return true;
    return false;
}

namespace {
std::vector<std::string> components(const std::filesystem::path& p) {
    std::vector<std::string> parts;
    for (const auto& c : p) {
        auto s = c.string();
        if (s.empty() || s == ".") continue;
        parts.push_back(s);
    }
    return parts;
}
}  // namespace

bool same_components(const std::filesystem::path& a, const std::filesystem::path& b) {
    return components(a) == components(b);
}

}  // namespace assistant_credentials::detail
