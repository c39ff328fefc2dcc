#pragma once
// Whether a signed update envelope can be trusted, and what it means for this installation.
//
// The manager verifies for every update check and again before a download; the updater
// verifies the hand-off file once more with the same functions and the same compiled-in
// values (`bundled_assistant_update_policy`), so a manifest the manager accepted is judged
// by exactly the same rules on the other side. Nothing here reads files, the network or
// the clock: callers pass the bytes, the installation id and the time.
//
// The updater checks a hand-off file with exactly these calls, no copy of any rule:
//   auto policy = bundled_assistant_update_policy("macos", "arm64", now, installation_id);
//   auto verified = verify_assistant_update_envelope(hand_off_bytes, *policy, running_version);
//   // then allows_installation(verified->status), and the installer's digest against
//   // decode_hex(verified->manifest.sha256) (manifest.hpp)
// with the installation id from credentials::load_or_create_installation_id and
// the paths it touches checked by update_install::plain_path (update_install.hpp).
//
// Verification order (first failure wins, decoder errors as causes):
//   envelope size -> envelope JSON -> payload base64 -> payload size -> manifest JSON ->
//   key id lookup -> signature base64 -> signature length -> public key point ->
//   strict Ed25519 -> validate_manifest -> versions -> status.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tessalo/core/assistant_update/manifest.hpp"

namespace assistant_update {

/// What one verification is judged against. Built for each use.
struct AssistantUpdatePolicy {
    std::string channel;
    std::string platform;
    std::string arch;
    std::string installation_id;
    /// Trimmed, ASCII lower case, none empty, at least one, in the given order.
    std::vector<std::string> download_hosts;
    std::uint64_t now_unix = 0;
    /// Key id to the 32-byte compressed Ed25519 public key.
    std::map<std::string, std::string> trusted_keys;
};

enum class AssistantUpdateStatus : std::uint8_t {
    up_to_date = 0,      ///< the running version is not older than the offered one
    available = 1,       ///< newer, and this installation is inside the rollout
    revoked = 2,         ///< the running version is withdrawn
    unsupported = 3,     ///< the running version is below the minimum safe version
    not_in_rollout = 4,  ///< newer, but this installation's bucket is outside the rollout
};

/// "up_to_date", "available", "revoked", "unsupported", "not_in_rollout".
[[nodiscard]] std::string_view status_text(AssistantUpdateStatus status);
/// Only these lead to a download and an installation: available, revoked, unsupported.
[[nodiscard]] bool allows_installation(AssistantUpdateStatus status);

/// The result of a successful verification; never produced for a refused envelope.
struct VerifiedAssistantUpdate {
    AssistantUpdateManifest manifest;
    /// SHA-256 of the decoded payload bytes, 64 lower-case hex digits: names one signed manifest.
    std::string payload_sha256;
    /// The exact envelope bytes that were verified (what the updater receives).
    std::string envelope;
    AssistantUpdateStatus status = AssistantUpdateStatus::up_to_date;
};

/// The channel the programs follow.
inline constexpr std::string_view BUNDLED_CHANNEL = "stable";
/// The id of the compiled-in signing key.
inline constexpr std::string_view BUNDLED_KEY_ID = "pellory-assistant-2026-01";
/// The compiled-in Ed25519 public key (standard base64). Dev builds may replace it with
/// TESSALO_DEV_UPDATE_PUBLIC_KEY (see platform::Endpoints::update_public_key).
inline constexpr std::string_view BUNDLED_PUBLIC_KEY = "0hO5n9W+yhUCzOTcZ/KHogS1AVkXT+pHw4mrxzLOpXo=";
/// The cloud service's host (it also serves the manifest) and the download host.
inline constexpr std::string_view BUNDLED_SERVICE_HOST = "api.pellory.com";
inline constexpr std::string_view BUNDLED_DOWNLOAD_HOST = "download.pellory.com";

/// Builds a policy. The public key text is trimmed and decoded strictly; its bytes are only
/// checked for length here (a bad curve point shows up when a signature is verified).
/// Errors: "decode assistant update public key", "assistant update public key must contain
/// 32 bytes", "assistant update channel is missing", "assistant installation id is missing",
/// "assistant update download hosts are missing".
[[nodiscard]] Result<AssistantUpdatePolicy> assistant_update_policy(
    std::string_view channel, std::string_view platform, std::string_view arch, std::uint64_t now_unix,
    std::string_view installation_id, const std::vector<std::string>& download_hosts, std::string_view key_id,
    std::string_view public_key_base64);

/// `assistant_update_policy` with the compiled-in channel, hosts and key (the dev key
/// override applies in dev builds). The manager passes "macos" and "arm64".
[[nodiscard]] Result<AssistantUpdatePolicy> bundled_assistant_update_policy(std::string_view platform, std::string_view arch,
                                                                            std::uint64_t now_unix,
                                                                            std::string_view installation_id);

/// Verifies the raw envelope bytes against the policy and classifies the manifest for the
/// running version `current_version`.
[[nodiscard]] Result<VerifiedAssistantUpdate> verify_assistant_update_envelope(std::string_view envelope,
                                                                              const AssistantUpdatePolicy& policy,
                                                                              std::string_view current_version);

/// The installation's rollout bucket, 0 to 99: the first 8 bytes (big-endian) of
/// SHA-256(installation_id NUL component_id NUL version) modulo 100. Texts are used raw.
[[nodiscard]] std::uint8_t rollout_bucket(std::string_view installation_id, std::string_view component_id,
                                          std::string_view version);

/// Strict Ed25519 (RFC 8032, cofactorless) over `message`: S below the group order, R and
/// the public key decodable and not of small order. `public_key` 32 bytes, `signature` 64.
[[nodiscard]] bool verify_ed25519_strict(std::string_view public_key, std::string_view signature,
                                         std::string_view message);
/// True when the 32 bytes decode to a point of the curve (any order).
[[nodiscard]] bool is_curve_point(std::string_view public_key);

}  // namespace assistant_update
