// The diagnostics family against a stand-in of the service's diagnostic endpoints on
// 127.0.0.1 (HTTPS with a throw-away CA), with a fake keychain tool in the tool folder.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "manager/commands/diagnostics.hpp"
#include "tessalo/core/credentials/assistant_credentials.hpp"
#include "tessalo/core/diagnostic_upload/diagnostic_upload.hpp"
#include "tessalo/core/paths/paths.hpp"
#include "tessalo/platform/clock.hpp"
#include "tessalo/platform/env.hpp"
#include "tessalo/platform/tools.hpp"
#include "support/local_server.hpp"
#include "support/temp_home.hpp"
#include "support/test_ca.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::write_file;

constexpr std::int64_t kNow = 1'800'000'000'000;
const std::string kDeviceToken = "dev-token-0123456789abcdef0123456789abcdef";
const std::string kAccessToken = "access-token-for-the-test-account";
const std::string kEventsPath = "/api/v1/desktop/diagnostic-events";
const std::string kAuthPath = "/api/v1/desktop/diagnostic-authorization";

/// What the stand-in saw.
struct Seen {
    std::string path;
    std::string authorization;
    json::Value body;
};

class Diagnostics : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Clock::set_override(platform::Clock::Fixed{kNow, 0});
        m_ca = testsupport::TestCa::create(m_certs.path());
        m_server = std::make_unique<testsupport::LocalServer>(m_ca.server_cert.string(), m_ca.server_key.string());
        m_server->server().Post(kEventsPath, [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            auto body = json::Value::parse(req.body);
            std::size_t n = body["events"].size();
            int call = m_event_calls.fetch_add(1);
            if (on_events) on_events(call);
            if (call == fail_call) {
                res.status = 503;
                return;
            }
            res.status = 202;
            res.set_content(json::write_compact({{"accepted", accept ? accept(n) : n}}), "application/json");
        });
        m_server->server().Post(kAuthPath, [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.status = 200;
            res.set_content(json::write_compact({{"token", std::string(64, 'a')}, {"expiresAtMs", kNow + 60'000}}),
                            "application/json");
        });
        m_server->start();
        platform::env::set("TESSALO_DEV_SERVICE_BASE", m_server->origin());
        platform::env::set("TESSALO_DEV_CA_FILE", m_ca.ca_cert.string());
        write_file(m_tools.path() / "security", "#!/bin/sh\nprintf '%s\\n' '" + kDeviceToken + "'\n");
        fs::permissions(m_tools.path() / "security", fs::perms(0755));
        platform::Tools::set_override(platform::Tools::compiled().set_tool_dir(m_tools.path()));
    }
    void TearDown() override {
        m_server->stop();
        platform::Tools::set_override(std::nullopt);
        platform::env::remove("TESSALO_DEV_SERVICE_BASE");
        platform::env::remove("TESSALO_DEV_CA_FILE");
        platform::Clock::set_override(std::nullopt);
    }

    void record(const httplib::Request& req) {
        std::lock_guard lock(m_mutex);
        m_seen.push_back({req.path, req.get_header_value("Authorization"), json::Value::parse(req.body)});
    }
    std::vector<Seen> seen() {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }
    std::vector<std::size_t> batch_sizes() {
        std::vector<std::size_t> out;
        for (const auto& s : seen())
            if (s.path == kEventsPath) out.push_back(s.body["events"].size());
        return out;
    }

    static void fill_queue(int n) {
        for (int i = 0; i < n; ++i) {
            auto e = diagnostic_upload::build_failure_event({true, 1, "6f1c2a40-8b8e-4c55-9d43-2f4e1b7a9c10"}, "0.1.42",
                                                            "failed_install", std::nullopt, "e" + std::to_string(i));
            ASSERT_TRUE(diagnostic_upload::enqueue(paths::default_diagnostic_upload_queue_path(), *e));
        }
    }

    testsupport::TempHome m_home;
    testsupport::TempDir m_certs;
    testsupport::TempDir m_tools;
    testsupport::TestCa m_ca;
    std::unique_ptr<testsupport::LocalServer> m_server;
    std::mutex m_mutex;
    std::vector<Seen> m_seen;
    std::atomic<int> m_event_calls{0};
    int fail_call = -1;
    std::function<std::size_t(std::size_t)> accept;
    std::function<void(int)> on_events;
};

TEST_F(Diagnostics, FlushSendsFortyFiveEventsAsTwentyTwentyFive) {
    ASSERT_EQ(commands::set_diagnostic_upload_consent(true).status, "ok");
    fill_queue(45);
    auto r = commands::flush_diagnostic_upload_queue();
    EXPECT_EQ(r.status, "ok");
    EXPECT_EQ(r.message, "本地诊断事件已发送。");
    EXPECT_EQ(r.payload["pendingEvents"], 0);
    EXPECT_EQ(r.payload["credentialsConfigured"], true);
    EXPECT_EQ(batch_sizes(), (std::vector<std::size_t>{20, 20, 5}));
    for (const auto& s : seen()) EXPECT_EQ(s.authorization, "Bearer " + kDeviceToken);
}

TEST_F(Diagnostics, AFailedSecondBatchLeavesTwentyFivePending) {
    ASSERT_EQ(commands::set_diagnostic_upload_consent(true).status, "ok");
    fill_queue(45);
    fail_call = 1;
    auto r = commands::flush_diagnostic_upload_queue();
    EXPECT_EQ(r.status, "failed");
    EXPECT_EQ(r.message, "诊断事件暂未发送，将在后续启动时静默重试。");
    EXPECT_EQ(r.payload["pendingEvents"], 25);

    fail_call = m_event_calls.load();
    auto pass = diagnostic_upload::flush_queue(commands::diagnostic_events_endpoint(),
                                               paths::default_diagnostic_upload_queue_path(), kDeviceToken);
    ASSERT_FALSE(pass);
    EXPECT_EQ(pass.error().message(), "diagnostic endpoint returned 503 Service Unavailable");
    EXPECT_EQ(diagnostic_upload::load_queue(paths::default_diagnostic_upload_queue_path())->size(), 25u);
}

TEST_F(Diagnostics, AReceiptRemovesOnlyWhatItAcceptedAndKeepsEventsAppendedMeanwhile) {
    fill_queue(25);
    const auto queue_path = paths::default_diagnostic_upload_queue_path();
    auto before = *diagnostic_upload::load_queue(queue_path);
    accept = [](std::size_t) { return std::size_t{15}; };
    on_events = [](int) { fill_queue(1); };  // appended while the request is under way
    auto pass = diagnostic_upload::flush_queue(commands::diagnostic_events_endpoint(), queue_path, kDeviceToken);
    ASSERT_TRUE(pass) << pass.error().full();
    EXPECT_EQ(pass->sent, 20u);
    EXPECT_EQ(pass->accepted, 15u);
    auto after = *diagnostic_upload::load_queue(queue_path);
    ASSERT_EQ(after.size(), 11u);
    for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(after[i].eventId, before[15 + i].eventId);
    EXPECT_EQ(after.back().errorSummary, "e0") << "the event appended during the upload stays";

    // A receipt of 0 ends the flush as failed instead of repeating for ever.
    ASSERT_EQ(commands::set_diagnostic_upload_consent(true).status, "ok");
    accept = [](std::size_t) { return std::size_t{0}; };
    on_events = nullptr;
    auto r = commands::flush_diagnostic_upload_queue();
    EXPECT_EQ(r.status, "failed");
    EXPECT_EQ(r.payload["pendingEvents"], 11);
}

TEST_F(Diagnostics, WithoutAKeychainToolTheFlushFailsWithTheCredentialReason) {
    testsupport::TempDir empty;
    platform::Tools::set_override(platform::Tools::compiled().set_tool_dir(empty.path()));
    ASSERT_EQ(commands::set_diagnostic_upload_consent(true).status, "ok");
    fill_queue(3);
    const auto queue_path = paths::default_diagnostic_upload_queue_path();
    const auto bytes = read_file(queue_path);
    auto r = commands::flush_diagnostic_upload_queue();
    EXPECT_EQ(r.status, "failed");
    EXPECT_EQ(r.message, "诊断接收凭据未配置，诊断事件继续保存在本地。");
    EXPECT_EQ(r.payload["credentialsConfigured"], false);
    EXPECT_EQ(read_file(queue_path), bytes);
    EXPECT_TRUE(seen().empty());
}

TEST_F(Diagnostics, FlushWithoutConsentSendsNothing) {
    fill_queue(2);
    auto r = commands::flush_diagnostic_upload_queue();
    EXPECT_EQ(r.status, "failed");
    EXPECT_EQ(r.message, "诊断回传未授权，不发送本地事件。");
    EXPECT_EQ(r.payload["pendingEvents"], 2);
    EXPECT_TRUE(seen().empty());
}

TEST_F(Diagnostics, AQueuedFailureNeedsConsentAndStartsOneUploadWhenATokenIsThere) {
    const auto queue_path = paths::default_diagnostic_upload_queue_path();
    commands::enqueue_diagnostic_failure("failed_install", "token=abc broke", std::nullopt);
    EXPECT_FALSE(fs::exists(queue_path)) << "no consent, nothing written";

    ASSERT_EQ(commands::set_diagnostic_upload_consent(true).status, "ok");
    testsupport::TempDir empty;
    platform::Tools::set_override(platform::Tools::compiled().set_tool_dir(empty.path()));
    testsupport::write_file(empty.path() / "secret-tool", "#!/bin/sh\nexit 1\n");
    fs::permissions(empty.path() / "secret-tool", fs::perms(0755));
    commands::enqueue_diagnostic_failure("failed_install", "token=abc broke", "1.0");
    ASSERT_EQ(diagnostic_upload::load_queue(queue_path)->size(), 1u) << "queued without a token";
    EXPECT_EQ(diagnostic_upload::load_queue(queue_path)->front().errorSummary, "[REDACTED] broke");

    platform::Tools::set_override(platform::Tools::compiled().set_tool_dir(m_tools.path()));
    commands::enqueue_diagnostic_failure("failed_install", "again", std::nullopt);
    for (int i = 0; i < 100 && !diagnostic_upload::load_queue(queue_path)->empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(diagnostic_upload::load_queue(queue_path)->empty());
    EXPECT_EQ(batch_sizes(), (std::vector<std::size_t>{2}));
}

std::string failure_line(std::int64_t t, int i) {
    return json::write_compact(json::Value{{"timestamp_ms", t},
                                           {"pid", 7},
                                           {"event", "codex_install.failed"},
                                           {"detail", {{"stage", "failed_download"}, {"error", "err " + std::to_string(i)}}}});
}

TEST_F(Diagnostics, ManualUploadSendsTheFiveNewestFailuresWithStableIds) {
    std::string log;
    for (int i = 0; i < 8; ++i) log += failure_line(kNow - 1000 * (i + 1), i) + "\n";
    write_file(paths::default_diagnostic_log_path(), log);

    auto signed_out = commands::upload_recent_error_logs();
    EXPECT_EQ(signed_out.status, "failed");
    EXPECT_EQ(signed_out.message, "请先登录Pellory，再上传错误日志。");
    EXPECT_EQ(signed_out.payload["selectedEvents"], 5);
    EXPECT_EQ(signed_out.payload["pendingEvents"], 5);
    EXPECT_TRUE(seen().empty());

    json::Value session = {{"accessToken", kAccessToken}, {"account", {{"id", "acct-1"}}}};
    ASSERT_TRUE(credentials::store_secret_at(credentials::session_key, json::write_compact(session)));
    auto r = commands::upload_recent_error_logs();
    EXPECT_EQ(r.status, "ok");
    EXPECT_EQ(r.message, "错误日志上传成功。");
    EXPECT_EQ(commands::to_answer(r).value_or(""),
              R"({"status":"ok","message":"错误日志上传成功。","selectedEvents":5,"uploadedEvents":5,"pendingEvents":0})");
    auto calls = seen();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].path, kAuthPath);
    EXPECT_EQ(calls[0].authorization, "Bearer " + kAccessToken);
    EXPECT_EQ(calls[1].path, kEventsPath);
    EXPECT_EQ(calls[1].authorization, "Bearer " + std::string(64, 'a'));
    ASSERT_EQ(calls[1].body["events"].size(), 5u);
    EXPECT_EQ(calls[1].body["events"][0]["occurredAtMs"], kNow - 1000);

    ASSERT_EQ(commands::upload_recent_error_logs().status, "ok");
    auto again = seen();
    ASSERT_EQ(again.size(), 4u);
    EXPECT_EQ(again[3].body["events"], calls[1].body["events"]) << "the same lines give the same event ids";
}

TEST_F(Diagnostics, ReadLatestLogs) {
    auto missing = commands::read_latest_logs(10);
    EXPECT_EQ(missing.status, "failed");
    EXPECT_TRUE(missing.message.starts_with("读取日志失败："));
    EXPECT_EQ(missing.payload["text"], "");
    EXPECT_FALSE(missing.payload["path"].get<std::string>().empty());

    std::string log;
    std::string all;
    for (int i = 1; i <= 10; ++i) {
        log += "line " + std::to_string(i) + "\r\n";
        all += (i > 1 ? "\n" : "") + std::string("line ") + std::to_string(i);
    }
    write_file(paths::default_diagnostic_log_path(), log);
    const struct {
        std::uint64_t lines;
        std::string text;
    } cases[] = {
        {0, ""},
        {2, "line 9\nline 10"},
        {240, all},
    };
    for (const auto& c : cases) {
        auto r = commands::read_latest_logs(c.lines);
        EXPECT_EQ(r.status, "ok");
        EXPECT_EQ(r.payload["lines"], c.lines);
        EXPECT_EQ(r.payload["text"], c.text) << c.lines;
    }

    // A log larger than one read chunk: only its end is read, the lines still come whole.
    std::string big;
    for (int i = 0; i < 20000; ++i) big += "{\"n\":" + std::to_string(i) + ",\"pad\":\"汉字汉字\"}\n";
    write_file(paths::default_diagnostic_log_path(), big);
    auto tail = commands::read_tail(paths::default_diagnostic_log_path(), 3);
    ASSERT_TRUE(tail);
    EXPECT_EQ(*tail, "{\"n\":19997,\"pad\":\"汉字汉字\"}\n{\"n\":19998,\"pad\":\"汉字汉字\"}\n{\"n\":19999,\"pad\":\"汉字汉字\"}");
}

TEST(DiagnosticEventNames, Sanitised) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", "manager.ui.event"},     {"   ", "manager.ui.event"},
        {"...", "manager.ui.event"},  {"manager.start", "manager.start"},
        {"Manager.start", "manager.ui.Manager.start"}, {"manager.", "manager.ui.manager"},
        {" open settings ", "manager.ui.open_settings"}, {"-manager.x", "manager.x"},
        {"汉字", "manager.ui.event"}, {"ui/汉字", "manager.ui.ui"},
    };
    for (const auto& c : cases) EXPECT_EQ(commands::sanitize_manager_event(c.in), c.out) << c.in;
}

}  // namespace

namespace {

TEST(DiagnosticAuthorization, RefusedAnswersEndTheUploadBeforeAnyBatch) {
    platform::Clock::set_override(platform::Clock::Fixed{kNow, 0});
    const std::string hex64(64, 'b');
    const struct {
        int status;
        std::string body;
        const char* error;  // null: accepted
    } cases[] = {
        {200, json::write_compact({{"token", hex64}, {"expiresAtMs", kNow + 600'000}}), nullptr},
        {201, json::write_compact({{"token", hex64}, {"expiresAtMs", kNow + 1000}}), "diagnostic authorization unavailable"},
        {200, json::write_compact({{"token", std::string(63, 'b')}, {"expiresAtMs", kNow + 1000}}),
         "invalid diagnostic authorization"},
        {200, json::write_compact({{"token", std::string(65, 'b')}, {"expiresAtMs", kNow + 1000}}),
         "invalid diagnostic authorization"},
        {200, json::write_compact({{"token", std::string(63, 'b') + "g"}, {"expiresAtMs", kNow + 1000}}),
         "invalid diagnostic authorization"},
        {200, json::write_compact({{"token", hex64}, {"expiresAtMs", kNow}}), "diagnostic authorization expired"},
        {200, json::write_compact({{"token", hex64}, {"expiresAtMs", kNow + 600'001}}), "diagnostic authorization expired"},
    };
    testsupport::LocalServer server;
    std::atomic<std::size_t> index{0};
    server.server().Post("/auth", [&](const httplib::Request&, httplib::Response& res) {
        const auto& c = cases[index.load()];
        res.status = c.status;
        res.set_content(c.body, "application/json");
    });
    server.start();
    auto client = diagnostic_upload::upload_client();
    ASSERT_TRUE(client);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        index = i;
        auto r = diagnostic_upload::request_upload_authorization_with_client(
            *client, server.origin() + "/auth", "access", "6f1c2a40-8b8e-4c55-9d43-2f4e1b7a9c10");
        if (!cases[i].error) {
            EXPECT_EQ(r.value_or(""), hex64) << i;
        } else {
            ASSERT_FALSE(r) << i;
            EXPECT_EQ(r.error().message(), cases[i].error) << i;
        }
    }
    const struct {
        const char* token;
        const char* id;
        const char* error;
    } refused[] = {
        {"", "6f1c2a40-8b8e-4c55-9d43-2f4e1b7a9c10", "invalid assistant session"},
        {"a\nb", "6f1c2a40-8b8e-4c55-9d43-2f4e1b7a9c10", "invalid assistant session"},
        {"access", "00000000-0000-0000-0000-000000000000", "invalid diagnostic installation id"},
    };
    for (const auto& c : refused) {
        auto r = diagnostic_upload::request_upload_authorization_with_client(*client, server.origin() + "/auth",
                                                                             c.token, c.id);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), c.error);
    }
    EXPECT_EQ(diagnostic_upload::request_upload_authorization("https://h.example/api/v1/desktop/other", "a", "x")
                  .error()
                  .message(),
              "invalid diagnostic endpoint path");
    platform::Clock::set_override(std::nullopt);
}

}  // namespace
