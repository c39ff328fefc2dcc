// Events, preferences, queue files, the manual selection and the device token's decoding.

#include <gtest/gtest.h>

#include "tessalo/base/uuid.hpp"
#include "tessalo/core/diagnostic_upload/diagnostic_upload.hpp"
#include "tessalo/core/json/json.hpp"
#include "tessalo/platform/clock.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using namespace diagnostic_upload;
using testsupport::read_file;
using testsupport::write_file;

constexpr std::int64_t kNow = 1'800'000'000'000;

struct FixedClock {
    FixedClock() { platform::Clock::set_override(platform::Clock::Fixed{kNow, 0}); }
    ~FixedClock() { platform::Clock::set_override(std::nullopt); }
};

DiagnosticUploadPreferences consented() { return {true, 1, "6f1c2a40-8b8e-4c55-9d43-2f4e1b7a9c10"}; }

DiagnosticUploadEvent event_n(int n) {
    auto e = build_failure_event(consented(), "0.1.42", "failed_install", std::nullopt, "boom " + std::to_string(n));
    return *e;
}

TEST(DiagnosticEvents, BuildsOnlyWithConsentAndAnIdAndKeepsTheFingerprint) {
    FixedClock clock;
    EXPECT_FALSE(build_failure_event({false, 1, "id"}, "0.1.42", "s", std::nullopt, "e"));
    EXPECT_FALSE(build_failure_event({true, 1, ""}, "0.1.42", "s", std::nullopt, "e"));
    auto a = build_failure_event(consented(), "0.1.42", "failed_install", "1.2", "token=abc failed");
    auto b = build_failure_event(consented(), "0.1.42", "failed_install", std::nullopt, "token=abc failed");
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->event_id, b->event_id);
    EXPECT_EQ(a->fingerprint, b->fingerprint);
    EXPECT_EQ(a->error_summary, "[REDACTED] failed");
    EXPECT_EQ(a->occurred_at_ms, static_cast<std::uint64_t>(kNow));
    auto j = to_json(*b);
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"schemaVersion", "eventId", "occurredAtMs", "installationId",
                                              "assistantVersion", "stage", "componentVersion", "errorSummary",
                                              "fingerprint", "platform", "architecture"}));
    EXPECT_TRUE(j["componentVersion"].is_null());
}

TEST(DiagnosticQueue, EnqueueCapsAtOneHundredAndKeepsTheNewest) {
    testsupport::TempDir dir;
    auto queue = dir.path() / "state" / "diagnostic-upload-queue.json";
    ASSERT_TRUE(enqueue(queue, event_n(0)));
    EXPECT_EQ(load_queue(queue)->size(), 1u);
    std::vector<DiagnosticUploadEvent> full;
    for (int i = 0; i < 100; ++i) full.push_back(event_n(i));
    ASSERT_TRUE(write_json_atomic(queue, full));
    auto newest = event_n(100);
    ASSERT_TRUE(enqueue(queue, newest));
    auto after = *load_queue(queue);
    ASSERT_EQ(after.size(), 100u);
    EXPECT_EQ(after.front().event_id, full[1].event_id);
    EXPECT_EQ(after.back().event_id, newest.event_id);
}

TEST(DiagnosticQueue, UnreadableQueuesFailAndStayByteForByte) {
    testsupport::TempDir dir;
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"", "parse diagnostic upload queue"},
        {"[] x", "parse diagnostic upload queue"},
        {R"([{"eventId":"x"}])", "parse diagnostic upload queue"},
        {"\xff[]", "read diagnostic upload queue"},
    };
    auto queue = dir.path() / "q.json";
    for (const auto& c : cases) {
        write_file(queue, c.text);
        auto r = enqueue(queue, event_n(1));
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().message(), c.error);
        EXPECT_EQ(read_file(queue), c.text);
    }
    // A queue file that lacks "componentVersion" is read and written back with null.
    auto j = to_json(event_n(2));
    j.erase("componentVersion");
    write_file(queue, "[" + json::write_compact(j) + "]");
    ASSERT_TRUE(enqueue(queue, event_n(3)));
    EXPECT_NE(read_file(queue).find("\"componentVersion\": null"), std::string::npos);
}

TEST(DiagnosticPreferences, ConsentCreatesOneIdAndWithdrawalKeepsIt) {
    FixedClock clock;
    testsupport::TempDir dir;
    auto prefs = dir.path() / "diagnostic-upload.json";
    auto off = save_consent(prefs, false);
    ASSERT_TRUE(off);
    EXPECT_EQ(read_file(prefs), "{\n  \"enabled\": false,\n  \"consentedAtMs\": null,\n  \"installationId\": \"\"\n}");
    auto on = *save_consent(prefs, true);
    EXPECT_EQ(on.installation_id.size(), 36u);
    EXPECT_EQ(on.consented_at_ms, static_cast<std::uint64_t>(kNow));
    auto again = *save_consent(prefs, false);
    EXPECT_EQ(again.installation_id, on.installation_id);
    EXPECT_EQ(again.consented_at_ms, on.consented_at_ms);
    write_file(prefs, "{\"enabled\": true, \"enabled\": false}");
    EXPECT_EQ(load_preferences(prefs).error().message(), "parse diagnostic upload preferences");
    EXPECT_TRUE(save_consent(prefs, true)) << "a damaged file is replaced";
}

std::string log_line(std::uint64_t t, const std::string& event, const json::Value& detail) {
    return json::write_compact(json::Value{{"timestamp_ms", t}, {"pid", 1}, {"event", event}, {"detail", detail}});
}

TEST(ManualSelection, TheWindowTheLabelsAndTheStableIds) {
    FixedClock clock;
    testsupport::TempDir dir;
    const std::uint64_t now = kNow;
    auto prefs = dir.path() / "diagnostic-upload.json";
    auto queue = dir.path() / "manual-error-upload-queue.json";
    std::string tail;
    auto add = [&](const std::string& line) { tail += line + "\n"; };
    add(log_line(now - 86'400'001, "x.failed", nullptr));                // one ms too old
    add(log_line(now - 86'400'000, "codex_install.failed",                 // exactly 24 hours
                 {{"stage", "failed_install"}, {"error", "SHA256 MISMATCH for file"}}));
    add(log_line(now + 1, "x.failed", nullptr));                          // from the future
    add(R"({"timestamp_ms":"1","event":"x.failed"})");
    add(R"({"timestamp_ms":1.5,"event":"x.failed"})");
    add("not json");
    add(log_line(now - 10, "codex.launch.step", {{"stage", "blocked_compatibility"}}));
    add(log_line(now - 20, "launch.codex_install.failed", {{"error", "publisher timeout"}}));
    add(log_line(now - 30, "manager.op.failed", nullptr));
    add(log_line(now - 40, "manager.ok", {{"stage", "done"}}));
    auto n = prepare_manual_upload(tail, prefs, queue, "0.1.42", now);
    ASSERT_TRUE(n) << n.error().full();
    EXPECT_EQ(*n, 4u);
    auto events = *load_queue(queue);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].stage, "blocked_compatibility");
    EXPECT_EQ(events[0].error_summary, "Codex 启动失败");
    EXPECT_EQ(events[1].error_summary, "Codex 安装失败：安装包发布者检查失败");
    EXPECT_EQ(events[1].stage, "failed_operation");
    EXPECT_EQ(events[2].error_summary, "Pellory 助手操作失败");
    EXPECT_EQ(events[3].stage, "failed_install");
    EXPECT_EQ(events[3].error_summary, "Codex 安装失败：文件完整性检查失败");
    EXPECT_EQ(events[3].occurred_at_ms, now - 86'400'000);
    EXPECT_EQ(events[0].event_id[14], '5');

    auto saved = *load_preferences(prefs);
    EXPECT_FALSE(saved.enabled) << "the id is saved without consent";
    EXPECT_EQ(saved.installation_id.size(), 36u);
    ASSERT_TRUE(prepare_manual_upload(tail, prefs, queue, "0.1.42", now));
    auto again = *load_queue(queue);
    for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(again[i].event_id, events[i].event_id);

    // Nothing selected: nothing written.
    testsupport::TempDir other;
    EXPECT_EQ(*prepare_manual_upload(log_line(now, "manager.start", nullptr), other.path() / "p.json",
                                     other.path() / "q.json", "0.1.42", now),
              0u);
    EXPECT_FALSE(fs::exists(other.path() / "p.json"));
    EXPECT_FALSE(fs::exists(other.path() / "q.json"));
}

TEST(DiagnosticEndpoint, Checks) {
    const struct {
        const char* url;
        const char* error;
    } cases[] = {
        {"https://api.pellory.com/api/v1/desktop/diagnostic-events", nullptr},
        {"HTTPS://api.pellory.com/api/v1/desktop/diagnostic-events", nullptr},
        {"http://api.pellory.com/api/v1/desktop/diagnostic-events", "diagnostic endpoint must use HTTPS"},
        {"https://me@api.pellory.com/x", "diagnostic endpoint must not contain credentials"},
        {"https://api.pellory.com/x?", "diagnostic endpoint must not contain query or fragment"},
        {"https://api.pellory.com/x#x", "diagnostic endpoint must not contain query or fragment"},
        {"api.pellory.com/x", "parse diagnostic endpoint"},
    };
    for (const auto& c : cases) {
        auto r = validate_endpoint(c.url);
        if (!c.error) {
            EXPECT_TRUE(r) << c.url;
        } else {
            ASSERT_FALSE(r) << c.url;
            EXPECT_EQ(r.error().message(), c.error) << c.url;
        }
    }
}

TEST(DeviceToken, DecodesUtf8AndUtf16le) {
    const std::string token(43, 'k');
    EXPECT_EQ(*diagnostic_credentials::decode_token(token + "\n"), token + "\n");
    std::string wide;
    for (char c : token + "\n") {
        wide += c;
        wide += '\0';
    }
    EXPECT_EQ(*diagnostic_credentials::decode_token(wide), token + "\n");
    EXPECT_FALSE(diagnostic_credentials::decode_token("\xff\xfe\x80"));
    EXPECT_FALSE(diagnostic_credentials::decode_token(std::string("\x00\xd8\x41\x00", 4))) << "an unpaired surrogate";
}

}  // namespace
