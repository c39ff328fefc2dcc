#include "tessalo/core/assistant_update/manifest.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "tessalo/core/assistant_update/policy.hpp"
#include "tessalo/core/assistant_update/records.hpp"
#include "tessalo/base/cat.hpp"
#include "tessalo/core/json/json.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace assistant_update {
namespace {

using tessalo::cat;
using tessalo::fail;

using detail::read_members;
using detail::read_string;
using detail::read_strings;
using detail::read_unsigned;

Result<json::Value> parse_text(std::string_view bytes) { return detail::parse_record(bytes); }

// ---- manifest rules --------------------------------------------------------------------

// Components of a file name under POSIX path rules as the standard path reader counts them:
// a leading "/" is one, a leading "." is one, other "." and empty segments are none.
std::size_t path_component_count(std::string_view name) {
    std::size_t count = 0;
    std::size_t pos = 0;
    if (name.starts_with('/')) {
        ++count;
        while (pos < name.size() && name[pos] == '/') ++pos;
    }
    bool first = true;
    while (pos < name.size()) {
        auto end = name.find('/', pos);
        if (end == std::string_view::npos) end = name.size();
        std::string_view segment = name.substr(pos, end - pos);
        if (!segment.empty() && (segment != "." || (first && count == 0))) ++count;
        first = false;
        pos = end + 1;
    }
    return count;
}

bool minimum_macos_well_formed(std::string_view text) {
    std::size_t parts = 0;
    std::size_t pos = 0;
    for (;;) {
        auto end = text.find('.', pos);
        std::string_view part = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        if (part.empty() || part.size() > 2) return false;
        if (!std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
        if (part.size() == 2 && part[0] == '0') return false;
        ++parts;
        if (end == std::string_view::npos) break;
        pos = end + 1;
    }
    return parts == 2 || parts == 3;
}

Result<void> macos_rules(const AssistantUpdateManifest& m) {
    if (m.minimum_windows_build) return fail("macOS manifest contains a Windows build requirement");
    if (!m.minimum_system_version || !minimum_macos_well_formed(*m.minimum_system_version))
        return fail("minimum macOS version is invalid");
    if (m.installer_mode != "manual-replace") return fail("assistant installer mode is unsupported");
    if (m.installer_format != "dmg") return fail("assistant installer format is unsupported");
    if (!m.file_name.ends_with(".dmg")) return fail("assistant installer file name is invalid");
    return {};
}

bool in_path_encode_set(unsigned char c) {
    return c <= 0x20 || c >= 0x7F || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' ||
           c == '{' || c == '}';
}

// The last path segment as a WHATWG URL serialises it (percent-encoded); none when the path
// ends with "/" or its last segment is a dot segment (which the URL standard removes).
std::optional<std::string> serialized_last_segment(std::string_view path) {
    auto slash = path.rfind('/');
    std::string_view raw = slash == std::string_view::npos ? path : path.substr(slash + 1);
    std::string lowered;
    for (char c : raw) lowered.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    if (raw.empty() || lowered == "." || lowered == ".." || lowered == "%2e" || lowered == ".%2e" ||
        lowered == "%2e." || lowered == "%2e%2e")
        return std::nullopt;
    std::string out;
    static constexpr char hex[] = "0123456789ABCDEF";
    for (char ch : raw) {
        auto c = static_cast<unsigned char>(ch);
        if (in_path_encode_set(c)) {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

bool host_approved(std::string_view host, std::span<const std::string> approved) {
    auto lower = [](std::string_view s) {
        std::string out(s);
        for (auto& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    };
    std::string h = lower(host);
    return std::any_of(approved.begin(), approved.end(), [&](const std::string& a) { return lower(a) == h; });
}

Result<void> address_rules(const AssistantUpdateManifest& m, const AssistantUpdatePolicy& policy) {
    auto parsed = url::parse(m.download_url);
    if (!parsed) return fail(std::move(parsed.error()).context("parse assistant download URL"));
    const url::Url& u = *parsed;
    if (u.scheme != "https") return fail("assistant download URL must use HTTPS");
    if (!u.username.empty() || u.password) return fail("assistant download URL contains credentials");
    if (u.port || u.query || u.fragment) return fail("assistant download URL contains unsupported components");
    if (!u.host || !host_approved(*u.host, policy.download_hosts)) return fail("assistant download host is not approved");
    auto last = serialized_last_segment(u.path);
    if (!last || *last != m.file_name) return fail("assistant download path does not match the file name");
    return {};
}

}  // namespace

Result<std::string> decode_hex(std::string_view text) {
    if (text.size() % 2 != 0) return fail("odd number of digits");
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int hi = digit(text[i]);
        int lo = digit(text[i + 1]);
        if (hi < 0) return fail(cat("invalid character '", text[i], "' at position ", i));
        if (lo < 0) return fail(cat("invalid character '", text[i + 1], "' at position ", i + 1));
        out.push_back(static_cast<char>((hi << 4) | lo));
    }
    return out;
}

Result<SignedAssistantUpdateEnvelope> read_envelope(std::string_view bytes) {
    auto value = TESSALO_TRY(parse_text(bytes));
    static constexpr std::array<std::string_view, 2> keys{"payload", "signature"};
    SignedAssistantUpdateEnvelope out;
    auto seen = TESSALO_TRY(read_members(value, keys, "SignedAssistantUpdateEnvelope",
                                         [&](std::size_t i, const json::Value& v) -> Result<void> {
                                             auto text = TESSALO_TRY(read_string(keys[i], v));
                                             (i == 0 ? out.payload : out.signature) = std::move(text);
                                             return {};
                                         }));
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (!seen[i]) return fail(cat("missing field `", keys[i], "`"));
    return out;
}

Result<AssistantUpdateManifest> read_manifest(std::string_view bytes) {
    auto value = TESSALO_TRY(parse_text(bytes));
    static constexpr std::array<std::string_view, 21> keys{
        "schema_version",        "key_id",          "component_id",     "channel",
        "version",               "published_at",    "release_notes",    "platform",
        "arch",                  "file_name",       "file_size",        "sha256",
        "download_url",          "minimum_windows_build", "minimum_system_version", "minimum_safe_version",
        "revoked_versions",      "rollout_percent", "expires_at_unix",  "installer_mode",
        "installer_format",
    };
    constexpr std::uint64_t u8max = std::numeric_limits<std::uint8_t>::max();
    constexpr std::uint64_t u32max = std::numeric_limits<std::uint32_t>::max();
    constexpr std::uint64_t u64max = std::numeric_limits<std::uint64_t>::max();
    AssistantUpdateManifest m;
    auto on_member = [&](std::size_t i, const json::Value& v) -> Result<void> {
        const std::string_view key = keys[i];
        switch (i) {
            case 0: m.schema_version = static_cast<std::uint32_t>(TESSALO_TRY(read_unsigned(key, v, u32max, "u32"))); break;
            case 1: m.key_id = TESSALO_TRY(read_string(key, v)); break;
            case 2: m.component_id = TESSALO_TRY(read_string(key, v)); break;
            case 3: m.channel = TESSALO_TRY(read_string(key, v)); break;
            case 4: m.version = TESSALO_TRY(read_string(key, v)); break;
            case 5: m.published_at = TESSALO_TRY(read_string(key, v)); break;
            case 6: m.release_notes = TESSALO_TRY(read_strings(key, v)); break;
            case 7: m.platform = TESSALO_TRY(read_string(key, v)); break;
            case 8: m.arch = TESSALO_TRY(read_string(key, v)); break;
            case 9: m.file_name = TESSALO_TRY(read_string(key, v)); break;
            case 10: m.file_size = TESSALO_TRY(read_unsigned(key, v, u64max, "u64")); break;
            case 11: m.sha256 = TESSALO_TRY(read_string(key, v)); break;
            case 12: m.download_url = TESSALO_TRY(read_string(key, v)); break;
            case 13:
                if (!v.is_null())
                    m.minimum_windows_build = static_cast<std::uint32_t>(TESSALO_TRY(read_unsigned(key, v, u32max, "u32")));
                break;
            case 14:
                if (!v.is_null()) m.minimum_system_version = TESSALO_TRY(read_string(key, v));
                break;
            case 15: m.minimum_safe_version = TESSALO_TRY(read_string(key, v)); break;
            case 16: m.revoked_versions = TESSALO_TRY(read_strings(key, v)); break;
            case 17: m.rollout_percent = static_cast<std::uint8_t>(TESSALO_TRY(read_unsigned(key, v, u8max, "u8"))); break;
            case 18: m.expires_at_unix = TESSALO_TRY(read_unsigned(key, v, u64max, "u64")); break;
            case 19: m.installer_mode = TESSALO_TRY(read_string(key, v)); break;
            case 20: m.installer_format = TESSALO_TRY(read_string(key, v)); break;
            default: break;
        }
        return {};
    };
    auto seen = TESSALO_TRY(read_members(value, keys, "AssistantUpdateManifest", on_member));
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const bool optional = i == 13 || i == 14;
        if (!seen[i] && !optional) return fail(cat("missing field `", keys[i], "`"));
    }
    return m;
}

Result<semver::Version> parse_version(std::string_view text, std::string_view label) {
    std::string_view rest = utf8::trim(text);
    while (!rest.empty() && (rest.front() == 'v' || rest.front() == 'V')) rest.remove_prefix(1);
    auto version = semver::parse(rest);
    if (!version) return fail(std::move(version.error()).context(cat("parse ", label)));
    if (!version->pre.empty() || !version->build.empty()) return fail(cat(label, " must be a stable SemVer"));
    return version;
}

Result<void> validate_manifest(const AssistantUpdateManifest& m, const AssistantUpdatePolicy& policy) {
    if (m.schema_version != 1) return fail("unsupported assistant update schema");
    if (m.component_id != COMPONENT_ID) return fail("assistant update component mismatch");
    if (m.channel != policy.channel) return fail("assistant update channel mismatch");
    if (m.platform != policy.platform) return fail("assistant update platform mismatch");
    if (m.arch != policy.arch) return fail("assistant update architecture mismatch");
    if (!(m.expires_at_unix > policy.now_unix)) return fail("assistant update manifest expired");
    if (m.rollout_percent > 100) return fail("assistant update rollout is invalid");
    if (utf8::is_blank(m.published_at) || m.published_at.size() > 64)
        return fail("assistant update publication time is invalid");
    if (m.release_notes.size() > 10) return fail("assistant update has too many release notes");
    for (const auto& note : m.release_notes) {
        if (utf8::is_blank(note) || utf8::char_count(note) > 200 || note.find_first_of("<>") != std::string::npos)
            return fail("assistant update release note is invalid");
    }
    auto recommended = TESSALO_TRY(parse_version(m.version, "recommended assistant version"));
    auto minimum = TESSALO_TRY(parse_version(m.minimum_safe_version, "minimum safe version"));
    if (semver::compare(minimum, recommended) > 0) return fail("minimum safe version exceeds recommended version");
    for (std::size_t i = 0; i < m.revoked_versions.size(); ++i) {
        (void)TESSALO_TRY(parse_version(m.revoked_versions[i], "revoked assistant version"));
        auto begin = m.revoked_versions.begin();
        if (std::find(begin, begin + static_cast<std::ptrdiff_t>(i), m.revoked_versions[i]) != begin + static_cast<std::ptrdiff_t>(i))
            return fail("assistant update revoked versions contain duplicates");
    }
    if (std::find(m.revoked_versions.begin(), m.revoked_versions.end(), m.version) != m.revoked_versions.end())
        return fail("recommended assistant version is revoked");
    if (m.file_size < 1 || m.file_size > MAX_INSTALLER_BYTES) return fail("assistant installer size is invalid");
    auto digest = decode_hex(m.sha256);
    if (!digest) return fail(std::move(digest.error()).context("decode assistant installer sha256"));
    if (digest->size() != 32) return fail("assistant installer sha256 must contain 32 bytes");
    if (path_component_count(m.file_name) != 1) return fail("assistant installer file name is invalid");
    if (m.platform == "macos") {
        TESSALO_TRY(macos_rules(m));
    } else {
        return fail("assistant update platform is unsupported");
    }
    return address_rules(m, policy);
}

bool approved_download_url(const url::Url& address, std::string_view file_name, std::span<const std::string> approved_hosts) {
    if (address.scheme != "https") return false;
    if (!address.username.empty()) return false;
    if (address.password) return false;
    if (address.port) return false;
    if (address.fragment) return false;
    if (address.query) return false;
    if (!address.host) return false;
    if (!host_approved(*address.host, approved_hosts)) return false;
    auto last = serialized_last_segment(address.path);
    return last && *last == file_name;
}

}  // namespace assistant_update
