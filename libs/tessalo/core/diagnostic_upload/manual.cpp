// The manual error-log upload: failures picked from the diagnostic log's last lines, and
// the short-lived upload authorization asked for with the signed-in account.

#include <algorithm>
#include <array>

#include "tessalo/base/cat.hpp"
#include "tessalo/base/sha256.hpp"
#include "tessalo/base/uuid.hpp"
#include "tessalo/core/diagnostic_upload/diagnostic_upload.hpp"
#include "tessalo/core/json/record_reader.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace diagnostic_upload {

namespace fs = std::filesystem;
using tessalo::Error;
using tessalo::fail;
using namespace std::chrono_literals;

namespace {

constexpr std::uint64_t kWindowMs = 86'400'000;
constexpr std::size_t kManualKeep = 5;
constexpr std::uint64_t kAuthorizationMaxMs = 600'000;

struct LabelRule {
    std::array<std::string_view, 2> fragments;
    std::string_view label;
};
constexpr std::array kLabels = {
    LabelRule{{"codex_install", ""}, "Codex 安装失败"},
    LabelRule{{"launch", ""}, "Codex 启动失败"},
    LabelRule{{"shortcut", "entrypoint"}, "Codex 启动入口修复失败"},
    LabelRule{{"diagnostic_upload", ""}, "错误日志上传失败"},
};
constexpr std::string_view kDefaultLabel = "Pellory 助手操作失败";

struct FriendlyRow {
    std::string_view fragment;
    std::string_view text;
};
constexpr std::array kFriendly = {
    FriendlyRow{"install download host is not approved", "下载地址未通过检查"},
    FriendlyRow{"sha256 mismatch", "文件完整性检查失败"},
    FriendlyRow{"size mismatch", "文件大小检查失败"},
    FriendlyRow{"signature is not valid", "安装包签名检查失败"},
    FriendlyRow{"publisher", "安装包发布者检查失败"},
    FriendlyRow{"timeout", "操作超时"},
    FriendlyRow{"timed out", "操作超时"},
};

constexpr std::array<std::string_view, 7> kKnownStages = {
    "failed_entrypoints", "blocked_verification", "blocked_compatibility", "failed_launch",
    "failed_install",     "failed_manifest",      "failed_download",
};

std::string_view label_for(std::string_view event) {
    for (const auto& rule : kLabels)
        for (auto f : rule.fragments)
            if (!f.empty() && event.find(f) != std::string_view::npos) return rule.label;
    return kDefaultLabel;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

/// A UUID-shaped id (version digit 5) from the SHA-256 of `seed`.
std::string stable_event_id(std::string_view seed) {
    tessalo::Sha256 hash;
    hash.update(seed);
    auto digest = hash.finish_bytes();
    digest[6] = static_cast<std::uint8_t>((digest[6] & 0x0F) | 0x50);
    digest[8] = static_cast<std::uint8_t>((digest[8] & 0x3F) | 0x80);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 0x0F];
    }
    return out;
}

std::optional<DiagnosticUploadEvent> event_of_line(std::string_view line, const DiagnosticUploadPreferences& prefs,
                                                   std::string_view version, std::uint64_t now) {
    auto parsed = json::parse_strict(line);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const json::Value& v = *parsed;
    auto ts = v.find("timestamp_ms");
    if (ts == v.end() || !ts->is_number_unsigned()) return std::nullopt;
    const std::uint64_t t = ts->get<std::uint64_t>();
    const std::uint64_t lower = now < kWindowMs ? 0 : now - kWindowMs;
    if (t < lower || t > now) return std::nullopt;
    auto ev = v.find("event");
    if (ev == v.end() || !ev->is_string()) return std::nullopt;
    const std::string event = ev->get<std::string>();

    json::Value detail = v.contains("detail") ? v.at("detail") : json::Value(nullptr);
    std::string stage;
    if (detail.is_object() && detail.contains("stage") && detail["stage"].is_string())
        stage = detail["stage"].get<std::string>();
    const bool failure = event.find("failed") != std::string::npos || stage.starts_with("failed") ||
                         stage.starts_with("blocked");
    if (!failure) return std::nullopt;

    const std::string_view label = label_for(event);
    std::string error_text(label);
    if (detail.is_object()) {
        if (detail.contains("error") && detail["error"].is_string() && !detail["error"].get<std::string>().empty())
            error_text = detail["error"].get<std::string>();
        else if (detail.contains("message") && detail["message"].is_string())
            error_text = detail["message"].get<std::string>();
    }
    const bool known = std::find(kKnownStages.begin(), kKnownStages.end(), stage) != kKnownStages.end();
    const std::string sent_stage = known ? stage : "failed_operation";

    std::string summary(label);
    const std::string lowered = ascii_lower(error_text);
    for (const auto& row : kFriendly) {
        if (lowered.find(row.fragment) != std::string::npos) {
            summary = tessalo::cat(label, "：", row.text);
            break;
        }
    }

    DiagnosticUploadPreferences allowed = prefs;
    allowed.enabled = true;
    auto e = build_failure_event(allowed, version, sent_stage, std::nullopt, summary);
    if (!e) return std::nullopt;
    e->occurred_at_ms = t;
    e->event_id = stable_event_id(tessalo::cat(prefs.installation_id, "\n", t, "\n", event, "\n", e->fingerprint));
    return e;
}

struct Authorization {
    std::string token;
    std::uint64_t expires_at_ms = 0;
};

bool is_hex64(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

}  // namespace

Result<std::size_t> prepare_manual_upload(std::string_view tail, const fs::path& preferences_path,
                                          const fs::path& queue_path, std::string_view version, std::uint64_t now) {
    auto held = TESSALO_TRY(QUEUE_LOCK.lock());
    auto prefs = TESSALO_TRY(load_preferences(preferences_path));
    bool created_id = false;
    if (prefs.installation_id.empty()) {
        prefs.installation_id = tessalo::new_uuid_v4();
        created_id = true;
    }

    std::vector<DiagnosticUploadEvent> events;
    std::size_t start = 0;
    while (start < tail.size()) {
        auto end = tail.find('\n', start);
        std::string_view line = tail.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (auto e = event_of_line(line, prefs, version, now)) events.push_back(std::move(*e));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) {
        return a.occurred_at_ms > b.occurred_at_ms;
    });
    if (events.size() > kManualKeep) events.resize(kManualKeep);
    if (events.empty()) return std::size_t{0};

    TESSALO_TRY(load_queue(queue_path));
    if (created_id) TESSALO_TRY(write_json_atomic(preferences_path, prefs));
    TESSALO_TRY(write_json_atomic(queue_path, events));
    return events.size();
}

Result<std::string> request_upload_authorization(std::string_view endpoint, std::string_view access_token,
                                                 std::string_view installation_id, Deadline deadline) {
    auto url = TESSALO_TRY(validate_endpoint(endpoint));
    constexpr std::string_view kEvents = "diagnostic-events";
    if (url.path.size() < kEvents.size() || !url.path.ends_with(kEvents)) return fail("invalid diagnostic endpoint path");
    std::string auth_url = url.scheme + "://" + url.host.value_or("");
    if (url.port) auth_url += ":" + std::to_string(*url.port);
    auth_url += url.path.substr(0, url.path.size() - kEvents.size()) + "diagnostic-authorization";
    auto client = TESSALO_TRY(upload_client());
    return request_upload_authorization_with_client(client, auth_url, access_token, installation_id, deadline);
}

Result<std::string> request_upload_authorization_with_client(const http_client::Client& client,
                                                             const std::string& authorization_url,
                                                             std::string_view access_token,
                                                             std::string_view installation_id, Deadline deadline) {
    if (access_token.empty() || access_token.size() > 8192 || utf8::has_control_char(access_token))
        return fail("invalid assistant session");
    if (!tessalo::parses_as_uuid(installation_id)) return fail("invalid UUID");
    {
        std::string_view id = installation_id;
        if (id.size() > 9 && ascii_lower(id.substr(0, 9)) == "urn:uuid:") id.remove_prefix(9);
        if (id.find_first_not_of("0-{}") == std::string_view::npos) return fail("invalid diagnostic installation id");
    }

    std::chrono::milliseconds limit = 30s;
    if (deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
        if (left <= 0ms) return fail("operation timed out");
        limit = std::min(limit, left);
    }
    json::Value body = {{"installationId", std::string(installation_id)}};
    auto request = http_client::Request::post_json(authorization_url, body);
    request.bearer(access_token);
    request.timeout = limit;
    request.connect_timeout = std::min<std::chrono::milliseconds>(10s, limit);
    request.stall_timeout = 15s;
    auto answer = TESSALO_TRY(client.send(request));
    if (answer.status != 200) return fail("diagnostic authorization unavailable");

    static const json::RecordReader<Authorization> reader("Authorization", json::request_rules, {
        json::required("token", &Authorization::token),
        json::required("expiresAtMs", &Authorization::expires_at_ms),
    });
    auto parsed = TESSALO_TRY(json::parse_strict(answer.body));
    if (!parsed.is_object()) return std::unexpected(json::invalid_type(parsed, "struct Authorization"));
    auto auth = TESSALO_TRY(reader.read(parsed));
    if (!is_hex64(auth.token)) return fail("invalid diagnostic authorization");
    const std::uint64_t now = now_ms();
    const std::uint64_t latest = now > UINT64_MAX - kAuthorizationMaxMs ? UINT64_MAX : now + kAuthorizationMaxMs;
    if (auth.expires_at_ms <= now || auth.expires_at_ms > latest) return fail("diagnostic authorization expired");
    return auth.token;
}

}  // namespace diagnostic_upload
