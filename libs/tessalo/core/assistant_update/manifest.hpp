#pragma once
// The signed self-update envelope and the manifest inside it, and the rules every manifest
// must pass before anything acts on it.
//
// Shared by the manager (update check, download) and the updater program (which checks the
// hand-off file once more): both link this module, so there is exactly one reading of the
// records and one set of rules. Everything here is pure: no file, network or clock access.
// The expected channel, platform, architecture, approved hosts and the current time come in
// through the policy (policy.hpp).
//
// Error texts are English; decoder and parser errors hang beneath them as causes.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tessalo/base/result.hpp"
#include "tessalo/core/semver/semver.hpp"
#include "tessalo/core/url/url.hpp"

namespace assistant_update {

using tessalo::Error;
using tessalo::Result;

struct AssistantUpdatePolicy;

/// Largest envelope accepted, in raw bytes (exactly this many pass).
inline constexpr std::size_t MAX_ENVELOPE_BYTES = 131072;
/// Largest decoded manifest payload, in bytes (exactly this many pass).
inline constexpr std::size_t MAX_PAYLOAD_BYTES = 65536;
/// Largest installer a manifest may announce (512 MiB).
inline constexpr std::uint64_t MAX_INSTALLER_BYTES = 536870912;
/// The only component a manifest may name.
inline constexpr std::string_view COMPONENT_ID = "pellory-assistant";

/// {"payload": base64 of the manifest bytes, "signature": base64 of the Ed25519 signature}.
/// Both texts are kept exactly as read; decoding is the verifier's step.
struct SignedAssistantUpdateEnvelope {
    std::string payload;
    std::string signature;
};

/// The signed manifest, its 21 keys in declaration order.
struct AssistantUpdateManifest {
    std::uint32_t schema_version = 0;
    std::string key_id;
    std::string component_id;
    std::string channel;
    std::string version;
    std::string published_at;
    std::vector<std::string> release_notes;
    std::string platform;
    std::string arch;
    std::string file_name;
    std::uint64_t file_size = 0;
    std::string sha256;
    std::string download_url;
    std::optional<std::uint32_t> minimum_windows_build;
    std::optional<std::string> minimum_system_version;
    std::string minimum_safe_version;
    std::vector<std::string> revoked_versions;
    std::uint8_t rollout_percent = 0;
    std::uint64_t expires_at_unix = 0;
    std::string installer_mode;
    std::string installer_format;

    friend bool operator==(const AssistantUpdateManifest&, const AssistantUpdateManifest&) = default;
};

/// Reads an envelope: one JSON object with exactly the two string keys, nothing after it.
/// A missing, unknown or repeated key, or a non-string value, is an error naming the key.
[[nodiscard]] Result<SignedAssistantUpdateEnvelope> read_envelope(std::string_view bytes);

/// Reads a manifest from its UTF-8 JSON bytes. Every key is required except the two
/// optional ones (absent and null mean absent); unknown and repeated keys are errors that
/// name the key; integers must be whole numbers inside the field's unsigned range.
/// Reading applies none of the rules of `validate_manifest`.
[[nodiscard]] Result<AssistantUpdateManifest> read_manifest(std::string_view bytes);

/// Reads a version text: trimmed, every leading "v"/"V" removed, then SemVer 2.0.0.
/// Errors: "parse {label}" (SemVer error beneath) and "{label} must be a stable SemVer"
/// for a pre-release or build part.
[[nodiscard]] Result<semver::Version> parse_version(std::string_view text, std::string_view label);

/// Checks the manifest against the policy's channel, platform, arch, time and download
/// hosts. The first rule that fails decides the error; later rules are not evaluated.
[[nodiscard]] Result<void> validate_manifest(const AssistantUpdateManifest& manifest, const AssistantUpdatePolicy& policy);

/// True when `address` is an HTTPS URL without credentials, port, query or fragment, on
/// one of `approved_hosts` (ASCII case-insensitive), whose last path segment (as the URL
/// serialises it, percent-encoded) equals `file_name` byte for byte.
[[nodiscard]] bool approved_download_url(const url::Url& address, std::string_view file_name,
                                         std::span<const std::string> approved_hosts);

/// Decodes hexadecimal digits of either case. Errors: "odd number of digits" and
/// "invalid character 'c' at position n".
[[nodiscard]] Result<std::string> decode_hex(std::string_view text);

}  // namespace assistant_update
