#include "support/update_signer.hpp"

#include <sodium.h>

#include <stdexcept>

#include "tessalo/core/assistant_update/policy.hpp"
#include "tessalo/base/base64.hpp"
#include "tessalo/base/sha256.hpp"

namespace testsupport {

UpdateSigner::UpdateSigner() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium unavailable");
    m_public.resize(crypto_sign_PUBLICKEYBYTES);
    m_secret.resize(crypto_sign_SECRETKEYBYTES);
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(m_public.data()), reinterpret_cast<unsigned char*>(m_secret.data()));
}

std::string UpdateSigner::public_key_base64() const { return tessalo::base64::encode(m_public); }

std::string UpdateSigner::sign(std::string_view message) const {
    std::string sig(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         reinterpret_cast<const unsigned char*>(m_secret.data()));
    return sig;
}

std::string UpdateSigner::envelope_of_bytes(std::string_view payload) const {
    json::Value e = json::Value::object();
    e["payload"] = tessalo::base64::encode(payload);
    e["signature"] = tessalo::base64::encode(sign(payload));
    return json::write_compact(e);
}

std::string UpdateSigner::envelope(const json::Value& manifest) const {
    return envelope_of_bytes(json::write_compact(manifest));
}

json::Value sample_manifest(std::uint64_t expires_at_unix, std::string_view installer_bytes) {
    json::Value m = json::Value::object();
    m["schema_version"] = 1;
    m["key_id"] = std::string(assistant_update::BUNDLED_KEY_ID);
    m["component_id"] = "pellory-assistant";
    m["channel"] = "stable";
    m["version"] = "0.1.43";
    m["published_at"] = "2026-12-01T08:00:00Z";
    m["release_notes"] = json::Value::array({"修复了若干问题"});
    m["platform"] = "macos";
    m["arch"] = "arm64";
    m["file_name"] = "PelloryAssistant-0.1.43.dmg";
    m["file_size"] = installer_bytes.size();
    m["sha256"] = tessalo::sha256_hex(installer_bytes);
    m["download_url"] = "https://download.pellory.com/assistant/PelloryAssistant-0.1.43.dmg";
    m["minimum_windows_build"] = nullptr;
    m["minimum_system_version"] = "14.0";
    m["minimum_safe_version"] = "0.1.0";
    m["revoked_versions"] = json::Value::array();
    m["rollout_percent"] = 100;
    m["expires_at_unix"] = expires_at_unix;
    m["installer_mode"] = "manual-replace";
    m["installer_format"] = "dmg";
    return m;
}

}  // namespace testsupport
