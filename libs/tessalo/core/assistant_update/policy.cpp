#include "tessalo/core/assistant_update/policy.hpp"

#include <openssl/bn.h>
#include <sodium.h>

#include <algorithm>
#include <memory>

#include "tessalo/base/base64.hpp"
#include "tessalo/base/cat.hpp"
#include "tessalo/base/sha256.hpp"
#include "tessalo/platform/endpoints.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace assistant_update {
namespace {

using tessalo::cat;
using tessalo::fail;


std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

struct BnCtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct BnFree {
    void operator()(BIGNUM* b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn bn() { return Bn(BN_new()); }

}  // namespace

std::string_view status_text(AssistantUpdateStatus status) {
    switch (status) {
        case AssistantUpdateStatus::up_to_date: return "up_to_date";
        case AssistantUpdateStatus::available: return "available";
        case AssistantUpdateStatus::revoked: return "revoked";
        case AssistantUpdateStatus::unsupported: return "unsupported";
        case AssistantUpdateStatus::not_in_rollout: return "not_in_rollout";
    }
    return "up_to_date";
}

bool allows_installation(AssistantUpdateStatus status) {
    return status == AssistantUpdateStatus::available || status == AssistantUpdateStatus::revoked ||
           status == AssistantUpdateStatus::unsupported;
}

bool is_curve_point(std::string_view public_key) {
    // RFC 8032 5.1.3: y below p, and x^2 = (y^2 - 1) / (d y^2 + 1) has a root (x = 0 only
    // with the sign bit clear).
    if (public_key.size() != 32) return false;
    unsigned char le[32];
    std::copy(public_key.begin(), public_key.end(), le);
    const bool sign = (le[31] & 0x80) != 0;
    le[31] &= 0x7F;
    std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
    Bn p = bn(), d = bn(), y = bn(), y2 = bn(), u = bn(), v = bn(), w = bn(), e = bn(), one = bn(), t = bn();
    if (!ctx || !p || !d || !y || !y2 || !u || !v || !w || !e || !one || !t) return false;
    // p = 2^255 - 19
    BN_set_bit(p.get(), 255);
    BN_sub_word(p.get(), 19);
    BN_one(one.get());
    if (!BN_lebin2bn(le, 32, y.get())) return false;
    if (BN_cmp(y.get(), p.get()) >= 0) return false;
    // d = -121665 / 121666 mod p
    Bn num = bn(), den = bn();
    BN_set_word(num.get(), 121665);
    BN_sub(num.get(), p.get(), num.get());
    BN_set_word(den.get(), 121666);
    if (!BN_mod_inverse(den.get(), den.get(), p.get(), ctx.get())) return false;
    BN_mod_mul(d.get(), num.get(), den.get(), p.get(), ctx.get());
    BN_mod_sqr(y2.get(), y.get(), p.get(), ctx.get());
    BN_mod_sub(u.get(), y2.get(), one.get(), p.get(), ctx.get());
    BN_mod_mul(v.get(), d.get(), y2.get(), p.get(), ctx.get());
    BN_mod_add(v.get(), v.get(), one.get(), p.get(), ctx.get());
    if (BN_is_zero(v.get())) return false;
    if (!BN_mod_inverse(t.get(), v.get(), p.get(), ctx.get())) return false;
    BN_mod_mul(w.get(), u.get(), t.get(), p.get(), ctx.get());  // x^2
    if (BN_is_zero(w.get())) return !sign;
    // Euler's criterion: w^((p-1)/2) == 1 for a square.
    BN_sub(e.get(), p.get(), one.get());
    BN_rshift1(e.get(), e.get());
    BN_mod_exp(t.get(), w.get(), e.get(), p.get(), ctx.get());
    return BN_is_one(t.get());
}

bool verify_ed25519_strict(std::string_view public_key, std::string_view signature, std::string_view message) {
    if (public_key.size() != crypto_sign_PUBLICKEYBYTES || signature.size() != crypto_sign_BYTES) return false;
    if (sodium_init() < 0) return false;
    // libsodium's verifier (without ED25519_COMPAT) refuses S >= l, a small-order R, a
    // non-canonical or small-order public key, and compares [S]B - [k]A with R exactly.
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                       reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                       reinterpret_cast<const unsigned char*>(public_key.data())) == 0;
}

Result<AssistantUpdatePolicy> assistant_update_policy(std::string_view channel, std::string_view platform,
                                                      std::string_view arch, std::uint64_t now_unix,
                                                      std::string_view installation_id,
                                                      const std::vector<std::string>& download_hosts,
                                                      std::string_view key_id, std::string_view public_key_base64) {
    auto key = tessalo::base64::decode(utf8::trim(public_key_base64));
    if (!key) return fail(std::move(key.error()).context("decode assistant update public key"));
    if (key->size() != 32) return fail("assistant update public key must contain 32 bytes");
    if (utf8::is_blank(channel)) return fail("assistant update channel is missing");
    if (utf8::is_blank(installation_id)) return fail("assistant installation id is missing");
    std::vector<std::string> hosts;
    for (const auto& host : download_hosts) {
        auto trimmed = utf8::trim(host);
        if (trimmed.empty()) continue;
        hosts.push_back(lower_ascii(trimmed));
    }
    if (hosts.empty()) return fail("assistant update download hosts are missing");
    AssistantUpdatePolicy policy;
    policy.channel = std::string(channel);
    policy.platform = std::string(platform);
    policy.arch = std::string(arch);
    policy.installation_id = std::string(installation_id);
    policy.download_hosts = std::move(hosts);
    policy.now_unix = now_unix;
    policy.trusted_keys.emplace(std::string(key_id), std::move(*key));
    return policy;
}

Result<AssistantUpdatePolicy> bundled_assistant_update_policy(std::string_view platform, std::string_view arch,
                                                              std::uint64_t now_unix, std::string_view installation_id) {
    std::string public_key(BUNDLED_PUBLIC_KEY);
    if (auto dev_key = platform::Endpoints::current().update_public_key) public_key = *dev_key;
    return assistant_update_policy(BUNDLED_CHANNEL, platform, arch, now_unix, installation_id,
                                   {std::string(BUNDLED_SERVICE_HOST), std::string(BUNDLED_DOWNLOAD_HOST)},
                                   BUNDLED_KEY_ID, public_key);
}

Result<VerifiedAssistantUpdate> verify_assistant_update_envelope(std::string_view envelope,
                                                                const AssistantUpdatePolicy& policy,
                                                                std::string_view current_version) {
    if (envelope.size() > MAX_ENVELOPE_BYTES) return fail("assistant update manifest response is too large");
    auto read = read_envelope(envelope);
    if (!read) return fail(std::move(read.error()).context("parse assistant update envelope"));
    auto payload = tessalo::base64::decode(read->payload);
    if (!payload) return fail(std::move(payload.error()).context("decode assistant update payload"));
    if (payload->size() > MAX_PAYLOAD_BYTES) return fail("assistant update payload is too large");
    auto manifest = read_manifest(*payload);
    if (!manifest) return fail(std::move(manifest.error()).context("parse assistant update payload"));
    auto key = policy.trusted_keys.find(manifest->key_id);
    if (key == policy.trusted_keys.end()) return fail("assistant update manifest key id is not trusted");
    auto signature = tessalo::base64::decode(read->signature);
    if (!signature) return fail(std::move(signature.error()).context("decode assistant update signature"));
    if (signature->size() != 64)
        return fail(Error(cat("signature must be 64 bytes, found ", signature->size())).context("parse assistant update signature"));
    if (!is_curve_point(key->second))
        return fail(Error("not a point of edwards25519").context("parse assistant update public key"));
    if (!verify_ed25519_strict(key->second, *signature, *payload))
        return fail(Error("signature error").context("verify assistant update signature"));
    TESSALO_TRY(validate_manifest(*manifest, policy));

    auto running = TESSALO_TRY(parse_version(current_version, "current assistant version"));
    auto offered = TESSALO_TRY(parse_version(manifest->version, "recommended assistant version"));
    auto minimum = TESSALO_TRY(parse_version(manifest->minimum_safe_version, "minimum safe version"));

    std::string_view running_text = utf8::trim(current_version);
    while (!running_text.empty() && (running_text.front() == 'v' || running_text.front() == 'V')) running_text.remove_prefix(1);
    AssistantUpdateStatus status;
    const auto& revoked = manifest->revoked_versions;
    if (std::find(revoked.begin(), revoked.end(), running_text) != revoked.end()) {
        status = AssistantUpdateStatus::revoked;
    } else if (semver::compare(running, minimum) < 0) {
        status = AssistantUpdateStatus::unsupported;
    } else if (semver::compare(offered, running) <= 0) {
        status = AssistantUpdateStatus::up_to_date;
    } else if (rollout_bucket(policy.installation_id, manifest->component_id, manifest->version) <
               manifest->rollout_percent) {
        status = AssistantUpdateStatus::available;
    } else {
        status = AssistantUpdateStatus::not_in_rollout;
    }

    VerifiedAssistantUpdate out;
    out.payload_sha256 = tessalo::sha256_hex(*payload);
    out.manifest = std::move(*manifest);
    out.envelope = std::string(envelope);
    out.status = status;
    return out;
}

std::uint8_t rollout_bucket(std::string_view installation_id, std::string_view component_id, std::string_view version) {
    std::string input;
    input.reserve(installation_id.size() + component_id.size() + version.size() + 2);
    input.append(installation_id).push_back('\0');
    input.append(component_id).push_back('\0');
    input.append(version);
    const auto digest = tessalo::Sha256().update(input).finish_bytes();
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < 8; ++i) n = (n << 8) | digest[i];
    return static_cast<std::uint8_t>(n % 100);
}

}  // namespace assistant_update
