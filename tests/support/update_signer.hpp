#pragma once
// Signed self-update envelopes for tests: a key pair made at test time, a valid macOS
// manifest to start from, and the envelope text around any payload bytes.
//
//   testsupport::UpdateSigner signer;
//   platform::env::set("TESSALO_DEV_UPDATE_PUBLIC_KEY", signer.public_key_base64());
//   json::Value m = testsupport::sample_manifest(now + 3600);
//   m["version"] = "0.1.43";
//   std::string envelope = signer.envelope(m);

#include <cstdint>
#include <string>
#include <string_view>

#include "tessalo/core/json/json.hpp"

namespace testsupport {

class UpdateSigner {
public:
    /// A fresh Ed25519 key pair.
    UpdateSigner();

    /// The 32-byte public key in standard base64 (for TESSALO_DEV_UPDATE_PUBLIC_KEY).
    [[nodiscard]] std::string public_key_base64() const;
    [[nodiscard]] const std::string& public_key() const { return m_public; }
    /// The 64-byte detached signature over `message`.
    [[nodiscard]] std::string sign(std::string_view message) const;
    /// {"payload":<base64 payload>,"signature":<base64 signature over payload>}.
    [[nodiscard]] std::string envelope_of_bytes(std::string_view payload) const;
    /// The same with the manifest written compactly.
    [[nodiscard]] std::string envelope(const json::Value& manifest) const;

private:
    std::string m_public;
    std::string m_secret;
};

/// A manifest that passes every rule for a "macos"/"arm64" "stable" policy whose hosts
/// include "download.pellory.com", signed under the compiled key id: version 0.1.43, minimum
/// safe 0.1.0, rollout 100, a 5-byte installer "PelloryAssistant-0.1.43.dmg" whose content
/// is `installer_bytes` (its size and SHA-256 are filled in).
[[nodiscard]] json::Value sample_manifest(std::uint64_t expires_at_unix, std::string_view installer_bytes = "hello");

}  // namespace testsupport
