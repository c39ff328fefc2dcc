// The signed envelope, the manifest rules, the policy and the outcome of a verification.

#include <gtest/gtest.h>

#include <functional>

#include "tessalo/core/assistant_update/manifest.hpp"
#include "tessalo/core/assistant_update/policy.hpp"
#include "tessalo/base/base64.hpp"
#include "tessalo/base/sha256.hpp"
#include "support/update_signer.hpp"

namespace {

using assistant_update::AssistantUpdateStatus;
using testsupport::UpdateSigner;

constexpr std::uint64_t kNow = 1'800'000'000;
const std::string kInstallation = "0b6f1c2e-3d4a-4b5c-8d6e-7f8091a2b3c4";

assistant_update::AssistantUpdatePolicy policy_for(const UpdateSigner& signer, std::uint64_t now = kNow) {
    auto p = assistant_update::assistant_update_policy("stable", "macos", "arm64", now, kInstallation,
                                                       {"api.pellory.com", "download.pellory.com"},
                                                       assistant_update::BUNDLED_KEY_ID, signer.public_key_base64());
    EXPECT_TRUE(p.has_value()) << (p ? "" : p.error().full());
    return *p;
}

std::string verify_error(const std::string& envelope, const assistant_update::AssistantUpdatePolicy& policy,
                         std::string_view running = "0.1.42") {
    auto r = assistant_update::verify_assistant_update_envelope(envelope, policy, running);
    return r ? std::string("<verified>") : r.error().message();
}

struct RuleCase {
    const char* name;
    std::function<void(json::Value&)> change;
    const char* message;
};

TEST(AssistantUpdateManifest, EveryRuleReportsItsOwnMessageInTableOrder) {
    UpdateSigner signer;
    const auto policy = policy_for(signer);
    const std::vector<RuleCase> cases = {
        {"schema", [](json::Value& m) { m["schema_version"] = 2; }, "unsupported assistant update schema"},
        {"component", [](json::Value& m) { m["component_id"] = "other"; }, "assistant update component mismatch"},
        {"channel", [](json::Value& m) { m["channel"] = "beta"; }, "assistant update channel mismatch"},
        {"channel before expiry",
         [](json::Value& m) {
             m["channel"] = "beta";
             m["expires_at_unix"] = kNow;
         },
         "assistant update channel mismatch"},
        {"platform", [](json::Value& m) { m["platform"] = "windows"; }, "assistant update platform mismatch"},
        {"arch", [](json::Value& m) { m["arch"] = "x86_64"; }, "assistant update architecture mismatch"},
        {"expired at now", [](json::Value& m) { m["expires_at_unix"] = kNow; }, "assistant update manifest expired"},
        {"rollout 101", [](json::Value& m) { m["rollout_percent"] = 101; }, "assistant update rollout is invalid"},
        {"published blank", [](json::Value& m) { m["published_at"] = "   "; }, "assistant update publication time is invalid"},
        {"published 65 bytes", [](json::Value& m) { m["published_at"] = std::string(65, 'x'); },
         "assistant update publication time is invalid"},
        {"11 notes", [](json::Value& m) { m["release_notes"] = json::Value::array(); for (int i = 0; i < 11; ++i) m["release_notes"].push_back("n"); },
         "assistant update has too many release notes"},
        {"note of spaces", [](json::Value& m) { m["release_notes"] = {"  "}; }, "assistant update release note is invalid"},
        {"note with tag", [](json::Value& m) { m["release_notes"] = {"<b>x</b>"}; }, "assistant update release note is invalid"},
        {"note with lone >", [](json::Value& m) { m["release_notes"] = {"a > b"}; }, "assistant update release note is invalid"},
        {"note of 201 chars", [](json::Value& m) { std::string s; for (int i = 0; i < 201; ++i) s += "新"; m["release_notes"] = {s}; },
         "assistant update release note is invalid"},
        {"pre-release", [](json::Value& m) { m["version"] = "0.1.43-beta.1"; }, "recommended assistant version must be a stable SemVer"},
        {"build part", [](json::Value& m) { m["version"] = "0.1.43+7"; }, "recommended assistant version must be a stable SemVer"},
        {"two parts", [](json::Value& m) { m["version"] = "0.1"; }, "parse recommended assistant version"},
        {"leading zero", [](json::Value& m) { m["version"] = "0.01.43"; }, "parse recommended assistant version"},
        {"minimum unreadable", [](json::Value& m) { m["minimum_safe_version"] = "x"; }, "parse minimum safe version"},
        {"minimum above", [](json::Value& m) { m["minimum_safe_version"] = "0.1.44"; }, "minimum safe version exceeds recommended version"},
        {"revoked unreadable", [](json::Value& m) { m["revoked_versions"] = {"0.1.1", "bad"}; }, "parse revoked assistant version"},
        {"revoked twice", [](json::Value& m) { m["revoked_versions"] = {"0.1.1", "0.1.1"}; },
         "assistant update revoked versions contain duplicates"},
        {"duplicate before bad", [](json::Value& m) { m["revoked_versions"] = {"0.1.1", "0.1.1", "bad"}; },
         "assistant update revoked versions contain duplicates"},
        {"bad before duplicate", [](json::Value& m) { m["revoked_versions"] = {"bad", "0.1.1", "0.1.1"}; },
         "parse revoked assistant version"},
        {"offered revoked", [](json::Value& m) { m["revoked_versions"] = {"0.1.43"}; }, "recommended assistant version is revoked"},
        {"size 0", [](json::Value& m) { m["file_size"] = 0; }, "assistant installer size is invalid"},
        {"size 512 MiB + 1", [](json::Value& m) { m["file_size"] = 536870913; }, "assistant installer size is invalid"},
        {"sha 63 digits", [](json::Value& m) { m["sha256"] = std::string(63, 'a'); }, "decode assistant installer sha256"},
        {"sha leading space", [](json::Value& m) { m["sha256"] = " " + std::string(63, 'a'); }, "decode assistant installer sha256"},
        {"sha 62 digits", [](json::Value& m) { m["sha256"] = std::string(62, 'a'); }, "assistant installer sha256 must contain 32 bytes"},
        {"sha 66 digits", [](json::Value& m) { m["sha256"] = std::string(66, 'a'); }, "assistant installer sha256 must contain 32 bytes"},
        {"directory part", [](json::Value& m) { m["file_name"] = "dir/PelloryAssistant-0.1.43.dmg"; }, "assistant installer file name is invalid"},
        {"windows build 0", [](json::Value& m) { m["minimum_windows_build"] = 0; }, "macOS manifest contains a Windows build requirement"},
        {"system version null", [](json::Value& m) { m["minimum_system_version"] = nullptr; }, "minimum macOS version is invalid"},
        {"system version missing", [](json::Value& m) { m.erase("minimum_system_version"); }, "minimum macOS version is invalid"},
        {"system version 14", [](json::Value& m) { m["minimum_system_version"] = "14"; }, "minimum macOS version is invalid"},
        {"system version 14.", [](json::Value& m) { m["minimum_system_version"] = "14."; }, "minimum macOS version is invalid"},
        {"system version 014.0", [](json::Value& m) { m["minimum_system_version"] = "014.0"; }, "minimum macOS version is invalid"},
        {"system version 14.05", [](json::Value& m) { m["minimum_system_version"] = "14.05"; }, "minimum macOS version is invalid"},
        {"system version 100.0", [](json::Value& m) { m["minimum_system_version"] = "100.0"; }, "minimum macOS version is invalid"},
        {"system version 14.0.0.1", [](json::Value& m) { m["minimum_system_version"] = "14.0.0.1"; }, "minimum macOS version is invalid"},
        {"installer mode", [](json::Value& m) { m["installer_mode"] = "auto"; }, "assistant installer mode is unsupported"},
        {"installer format", [](json::Value& m) { m["installer_format"] = "pkg"; }, "assistant installer format is unsupported"},
        {"upper-case DMG", [](json::Value& m) { m["file_name"] = "PelloryAssistant-0.1.43.DMG"; }, "assistant installer file name is invalid"},
        {"unparsable URL", [](json::Value& m) { m["download_url"] = "not a url"; }, "parse assistant download URL"},
        {"plain http", [](json::Value& m) { m["download_url"] = "http://download.pellory.com/a/PelloryAssistant-0.1.43.dmg"; },
         "assistant download URL must use HTTPS"},
        {"ftp", [](json::Value& m) { m["download_url"] = "ftp://download.pellory.com/a/PelloryAssistant-0.1.43.dmg"; },
         "assistant download URL must use HTTPS"},
        {"user name", [](json::Value& m) { m["download_url"] = "https://u@download.pellory.com/a/PelloryAssistant-0.1.43.dmg"; },
         "assistant download URL contains credentials"},
        {"port 8443", [](json::Value& m) { m["download_url"] = "https://download.pellory.com:8443/a/PelloryAssistant-0.1.43.dmg"; },
         "assistant download URL contains unsupported components"},
        {"bare ?", [](json::Value& m) { m["download_url"] = "https://download.pellory.com/a/PelloryAssistant-0.1.43.dmg?"; },
         "assistant download URL contains unsupported components"},
        {"fragment", [](json::Value& m) { m["download_url"] = "https://download.pellory.com/a/PelloryAssistant-0.1.43.dmg#x"; },
         "assistant download URL contains unsupported components"},
        {"other host", [](json::Value& m) { m["download_url"] = "https://evil.example.com/a/PelloryAssistant-0.1.43.dmg"; },
         "assistant download host is not approved"},
        {"trailing slash", [](json::Value& m) { m["download_url"] = "https://download.pellory.com/a/PelloryAssistant-0.1.43.dmg/"; },
         "assistant download path does not match the file name"},
        {"name with a space", [](json::Value& m) {
             m["file_name"] = "Pellory Assistant.dmg";
             m["download_url"] = "https://download.pellory.com/a/Pellory Assistant.dmg";
         },
         "assistant download path does not match the file name"},
    };
    for (const auto& c : cases) {
        auto m = testsupport::sample_manifest(kNow + 3600);
        c.change(m);
        EXPECT_EQ(verify_error(signer.envelope(m), policy), c.message) << c.name;
    }
}

TEST(AssistantUpdateManifest, BoundaryValuesPass) {
    UpdateSigner signer;
    const auto policy = policy_for(signer);
    const std::vector<std::pair<const char*, std::function<void(json::Value&)>>> cases = {
        {"expires one second after now", [](json::Value& m) { m["expires_at_unix"] = kNow + 1; }},
        {"rollout 0", [](json::Value& m) { m["rollout_percent"] = 0; }},
        {"published 64 bytes, any text", [](json::Value& m) { m["published_at"] = std::string(64, 'x'); }},
        {"no notes", [](json::Value& m) { m["release_notes"] = json::Value::array(); }},
        {"200 Chinese characters", [](json::Value& m) { std::string s; for (int i = 0; i < 200; ++i) s += "新"; m["release_notes"] = {s}; }},
        {"v and spaces", [](json::Value& m) { m["version"] = " v0.1.43 "; }},
        {"minimum equals version", [](json::Value& m) { m["minimum_safe_version"] = "0.1.43"; }},
        {"same version with and without v", [](json::Value& m) { m["revoked_versions"] = {"0.1.1", "v0.1.1"}; }},
        {"v-written version is not caught", [](json::Value& m) { m["revoked_versions"] = {"v0.1.43"}; }},
        {"upper-case sha", [](json::Value& m) { std::string s = m["sha256"]; for (auto& c : s) c = static_cast<char>(std::toupper(c)); m["sha256"] = s; }},
        {"largest size", [](json::Value& m) { m["file_size"] = 536870912; }},
        {"windows build absent", [](json::Value& m) { m.erase("minimum_windows_build"); }},
        {"system version 10.15.7", [](json::Value& m) { m["minimum_system_version"] = "10.15.7"; }},
        {"system version 9.0", [](json::Value& m) { m["minimum_system_version"] = "9.0"; }},
        {"upper-case scheme and host", [](json::Value& m) { m["download_url"] = "HTTPS://DOWNLOAD.Pellory.com/a/PelloryAssistant-0.1.43.dmg"; }},
        {"explicit port 443", [](json::Value& m) { m["download_url"] = "https://download.pellory.com:443/a/PelloryAssistant-0.1.43.dmg"; }},
    };
    for (const auto& [name, change] : cases) {
        auto m = testsupport::sample_manifest(kNow + 3600);
        change(m);
        auto r = assistant_update::verify_assistant_update_envelope(signer.envelope(m), policy, "0.1.42");
        EXPECT_TRUE(r.has_value()) << name << ": " << (r ? "" : r.error().full());
    }
}

TEST(AssistantUpdateManifest, ReadingRefusesUnknownRepeatedMissingAndOutOfRangeValues) {
    UpdateSigner signer;
    const auto policy = policy_for(signer);
    const std::string base = json::write_compact(testsupport::sample_manifest(kNow + 3600));
    auto with = [&](const std::string& extra) { return base.substr(0, base.size() - 1) + "," + extra + "}"; };
    struct Case {
        const char* name;
        std::string payload;
        const char* cause;
    };
    auto without = [&](const char* key) {
        auto m = testsupport::sample_manifest(kNow + 3600);
        m.erase(key);
        return json::write_compact(m);
    };
    const std::vector<Case> cases = {
        {"unknown key", with(R"("extra":1)"), "unknown field `extra`"},
        {"repeated key", with(R"("channel":"stable")"), "duplicate field `channel`"},
        {"missing key", without("sha256"), "missing field `sha256`"},
        {"rollout 256", with(R"("rollout_percent":256)").replace(base.find("\"rollout_percent\":100,"), 22, ""), "rollout_percent"},
        {"negative rollout", with(R"("rollout_percent":-1)").replace(base.find("\"rollout_percent\":100,"), 22, ""), "rollout_percent"},
        {"fraction", with(R"("file_size":5.0)").replace(base.find("\"file_size\":5,"), 14, ""), "file_size"},
        {"trailing text", base + " x", ""},
    };
    for (const auto& c : cases) {
        auto r = assistant_update::verify_assistant_update_envelope(signer.envelope_of_bytes(c.payload), policy, "0.1.42");
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error().message(), "parse assistant update payload") << c.name;
        EXPECT_NE(r.error().full().find(c.cause), std::string::npos) << c.name << ": " << r.error().full();
    }
    // Every unreadable envelope names what is wrong under the same outer message.
    for (const std::string& envelope : {std::string(R"({"payload":"","signature":"","x":""})"),
                                       std::string(R"({"payload":"","payload":"","signature":""})"),
                                       std::string(R"({"payload":1,"signature":""})"), std::string(R"({"payload":""})")}) {
        EXPECT_EQ(verify_error(envelope, policy), "parse assistant update envelope") << envelope;
    }
}

TEST(AssistantUpdateVerify, SizeLimitsAreInclusive) {
    UpdateSigner signer;
    const auto policy = policy_for(signer);
    const std::string valid = signer.envelope(testsupport::sample_manifest(kNow + 3600));
    // Padding white space after the object keeps the envelope valid JSON.
    std::string at_limit = valid + std::string(assistant_update::MAX_ENVELOPE_BYTES - valid.size(), ' ');
    EXPECT_EQ(verify_error(at_limit, policy), "<verified>");
    EXPECT_EQ(verify_error(at_limit + " ", policy), "assistant update manifest response is too large");

    // A payload of exactly 65536 bytes is read (white space after the manifest); one more fails.
    std::string manifest = json::write_compact(testsupport::sample_manifest(kNow + 3600));
    std::string padded = manifest + std::string(assistant_update::MAX_PAYLOAD_BYTES - manifest.size(), ' ');
    EXPECT_EQ(verify_error(signer.envelope_of_bytes(padded), policy), "<verified>");
    EXPECT_EQ(verify_error(signer.envelope_of_bytes(padded + " "), policy), "assistant update payload is too large");
}

std::string add_group_order(std::string signature) {
    // l = 2^252 + 27742317777372353535851937790883648493, little-endian.
    static const unsigned char l[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                        0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                        0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
    unsigned carry = 0;
    for (int i = 0; i < 32; ++i) {
        unsigned sum = static_cast<unsigned char>(signature[32 + i]) + l[i] + carry;
        signature[32 + i] = static_cast<char>(sum & 0xFF);
        carry = sum >> 8;
    }
    return signature;
}

TEST(AssistantUpdateVerify, SignatureVectors) {
    UpdateSigner signer;
    const auto policy = policy_for(signer);
    const std::string payload = json::write_compact(testsupport::sample_manifest(kNow + 3600));
    const std::string signature = signer.sign(payload);
    auto envelope = [](const std::string& p, const std::string& s) {
        return R"({"payload":")" + tessalo::base64::encode(p) + R"(","signature":")" + tessalo::base64::encode(s) + R"("})";
    };
    std::string small_order_r = signature;
    small_order_r[0] = 1;
    std::fill(small_order_r.begin() + 1, small_order_r.begin() + 32, '\0');
    const std::string pretty = json::write_pretty(json::parse_strict(payload).value());
    struct Case {
        const char* name;
        std::string envelope;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"valid", envelope(payload, signature), "<verified>"},
        {"S + l", envelope(payload, add_group_order(signature)), "verify assistant update signature"},
        {"small-order R", envelope(payload, small_order_r), "verify assistant update signature"},
        {"re-indented payload", envelope(pretty, signature), "verify assistant update signature"},
        {"trailing line break", envelope(payload + "\n", signature), "verify assistant update signature"},
        {"payload made invalid JSON", envelope(payload + "}", signature), "parse assistant update payload"},
        {"63-byte signature", envelope(payload, signature.substr(0, 63)), "parse assistant update signature"},
        {"65-byte signature", envelope(payload, signature + "x"), "parse assistant update signature"},
        {"line break in signature",
         R"({"payload":")" + tessalo::base64::encode(payload) + R"(","signature":")" + tessalo::base64::encode(signature).insert(20, "\\n") + R"("})",
         "decode assistant update signature"},
        {"payload not base64", R"({"payload":"@@@@","signature":""})", "decode assistant update payload"},
    };
    for (const auto& c : cases) EXPECT_EQ(verify_error(c.envelope, policy), c.message) << c.name;

    // A public key of small order (the identity point) decodes, and every signature fails.
    std::string identity(32, '\0');
    identity[0] = 1;
    auto small_key = assistant_update::assistant_update_policy("stable", "macos", "arm64", kNow, kInstallation,
                                                               {"download.pellory.com"}, assistant_update::BUNDLED_KEY_ID,
                                                               tessalo::base64::encode(identity));
    ASSERT_TRUE(small_key.has_value());
    EXPECT_EQ(verify_error(envelope(payload, signature), *small_key), "verify assistant update signature");

    // 32 bytes that are no curve point are accepted by the policy and fail every verification.
    std::string not_a_point(32, '\0');
    not_a_point[0] = 2;  // y = 2 has no x on edwards25519
    auto bad_key = assistant_update::assistant_update_policy("stable", "macos", "arm64", kNow, kInstallation,
                                                             {"download.pellory.com"}, assistant_update::BUNDLED_KEY_ID,
                                                             tessalo::base64::encode(not_a_point));
    ASSERT_TRUE(bad_key.has_value());
    EXPECT_EQ(verify_error(envelope(payload, signature), *bad_key), "parse assistant update public key");

    // The key id is looked up byte for byte.
    auto m = testsupport::sample_manifest(kNow + 3600);
    m["key_id"] = "Pellory-assistant-2026-01";
    EXPECT_EQ(verify_error(signer.envelope(m), policy), "assistant update manifest key id is not trusted");
}

TEST(AssistantUpdatePolicy, BuildRules) {
    UpdateSigner signer;
    const std::string key = signer.public_key_base64();
    auto build = [&](std::string_view channel, std::string_view id, std::vector<std::string> hosts, std::string_view k) {
        return assistant_update::assistant_update_policy(channel, "macos", "arm64", kNow, id, hosts, "kid", k);
    };
    auto message = [](const auto& r) { return r ? std::string("<built>") : r.error().message(); };
    EXPECT_EQ(message(build("stable", "id", {"h"}, "  " + key + " \n")), "<built>");
    EXPECT_EQ(message(build("stable", "id", {"h"}, tessalo::base64::encode(std::string(33, 'k')))),
              "assistant update public key must contain 32 bytes");
    EXPECT_EQ(message(build("stable", "id", {"h"}, "not base64!")), "decode assistant update public key");
    EXPECT_EQ(message(build(" ", "id", {"h"}, key)), "assistant update channel is missing");
    EXPECT_EQ(message(build("stable", "\t", {"h"}, key)), "assistant installation id is missing");
    EXPECT_EQ(message(build("stable", "id", {" ", ""}, key)), "assistant update download hosts are missing");
    auto built = build(" stable ", "id", {" Download.PELLORY.com ", "", "api.pellory.com"}, key);
    ASSERT_TRUE(built.has_value());
    EXPECT_EQ(built->download_hosts, (std::vector<std::string>{"download.pellory.com", "api.pellory.com"}));
    EXPECT_EQ(built->channel, " stable ") << "the channel is stored unaltered";
}

TEST(AssistantUpdatePolicy, RolloutBucketExamples) {
    EXPECT_EQ(assistant_update::rollout_bucket(kInstallation, "pellory-assistant", "0.1.43"), 53);
    EXPECT_EQ(assistant_update::rollout_bucket(kInstallation, "pellory-assistant", "v0.1.43"), 88);
}

TEST(AssistantUpdateVerify, StatusDecisions) {
    UpdateSigner signer;
    const auto policy = policy_for(signer);
    struct Case {
        const char* name;
        std::function<void(json::Value&)> change;
        const char* running;
        AssistantUpdateStatus status;
    };
    const std::vector<Case> cases = {
        {"same version, no rollout", [](json::Value& m) { m["version"] = "0.1.42"; m["rollout_percent"] = 0; }, "0.1.42",
         AssistantUpdateStatus::up_to_date},
        {"below minimum, rollout 0", [](json::Value& m) { m["minimum_safe_version"] = "0.1.43"; m["rollout_percent"] = 0; }, "0.1.42",
         AssistantUpdateStatus::unsupported},
        {"running revoked", [](json::Value& m) { m["revoked_versions"] = {"0.1.42"}; }, "0.1.42", AssistantUpdateStatus::revoked},
        {"revoked even when older is offered", [](json::Value& m) { m["version"] = "0.1.41"; m["revoked_versions"] = {"0.1.42"}; },
         "0.1.42", AssistantUpdateStatus::revoked},
        {"v-written revoked entry does not match", [](json::Value& m) { m["revoked_versions"] = {"v0.1.42"}; m["rollout_percent"] = 100; },
         "0.1.42", AssistantUpdateStatus::available},
        {"bucket 53, rollout 53", [](json::Value& m) { m["rollout_percent"] = 53; }, "0.1.42", AssistantUpdateStatus::not_in_rollout},
        {"bucket 53, rollout 54", [](json::Value& m) { m["rollout_percent"] = 54; }, "0.1.42", AssistantUpdateStatus::available},
    };
    for (const auto& c : cases) {
        auto m = testsupport::sample_manifest(kNow + 3600);
        c.change(m);
        auto r = assistant_update::verify_assistant_update_envelope(signer.envelope(m), policy, c.running);
        ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().full();
        EXPECT_EQ(r->status, c.status) << c.name;
    }
}

TEST(AssistantUpdateVerify, PayloadDigestNamesTheSignedBytesAndEnvelopeIsKeptExactly) {
    UpdateSigner signer;
    const auto policy = policy_for(signer);
    const std::string payload = json::write_compact(testsupport::sample_manifest(kNow + 3600));
    const std::string p64 = tessalo::base64::encode(payload), s64 = tessalo::base64::encode(signer.sign(payload));
    const std::string compact = R"({"payload":")" + p64 + R"(","signature":")" + s64 + R"("})";
    const std::string spaced = "{ \"payload\" : \"" + p64 + "\",\n  \"signature\": \"" + s64 + "\" }";
    auto a = assistant_update::verify_assistant_update_envelope(compact, policy, "0.1.42");
    auto b = assistant_update::verify_assistant_update_envelope(spaced, policy, "0.1.42");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->payload_sha256, tessalo::sha256_hex(payload));
    EXPECT_EQ(a->payload_sha256, b->payload_sha256);
    EXPECT_EQ(a->envelope, compact);
    EXPECT_EQ(b->envelope, spaced);
}

TEST(AssistantUpdateManifest, ApprovedDownloadUrl) {
    const std::vector<std::string> hosts{"download.pellory.com"};
    struct Case {
        const char* url;
        bool approved;
    };
    const std::vector<Case> cases = {
        {"https://download.pellory.com/a/x.dmg", true},
        {"https://DOWNLOAD.pellory.com/x.dmg", true},
        {"http://download.pellory.com/x.dmg", false},
        {"https://u:p@download.pellory.com/x.dmg", false},
        {"https://download.pellory.com:444/x.dmg", false},
        {"https://download.pellory.com/x.dmg?", false},
        {"https://download.pellory.com/x.dmg#", false},
        {"https://other.pellory.com/x.dmg", false},
        {"https://download.pellory.com/x.dmg/", false},
        {"https://download.pellory.com/a/y.dmg", false},
    };
    for (const auto& c : cases) {
        auto u = url::parse(c.url);
        ASSERT_TRUE(u.has_value()) << c.url;
        EXPECT_EQ(assistant_update::approved_download_url(*u, "x.dmg", hosts), c.approved) << c.url;
    }
}

}  // namespace
