// The manifest fetch: tries, fallbacks, origin and size rules.

#include <gtest/gtest.h>

#include <atomic>

#include "tessalo/core/assistant_update/fetch.hpp"
#include "tessalo/core/assistant_update/manifest.hpp"
#include "tessalo/platform/env.hpp"
#include "support/local_server.hpp"
#include "support/temp_home.hpp"
#include "support/test_ca.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class AssistantUpdateFetch : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    testsupport::TestCa ca = testsupport::TestCa::create(dir.path());
    testsupport::LocalServer server{ca.server_cert.string(), ca.server_key.string()};
    testsupport::TempDir tools;
    std::atomic<int> hits{0};
    assistant_update::FetchLimits fast{.per_request = 2000ms, .deadline = 20000ms, .retry_step = 10ms};

    void SetUp() override {
        platform::env::set("TESSALO_DEV_CA_FILE", ca.ca_cert.string());
        platform::env::set("TESSALO_DEV_TOOL_DIR", tools.path().string());
    }
    void TearDown() override {
        for (const char* v : {"TESSALO_DEV_CA_FILE", "TESSALO_DEV_TOOL_DIR", "HTTPS_PROXY"}) platform::env::remove(v);
    }

    assistant_update::ManifestAddress address(const std::string& path = std::string(assistant_update::MANIFEST_PATH)) {
        auto a = assistant_update::parse_manifest_url(server.origin() + path);
        EXPECT_TRUE(a);
        return *a;
    }

    tessalo::Result<std::string> fetch(const assistant_update::ManifestAddress& a) {
        auto client = http_client::proxied_client("PelloryAssistant/update");
        EXPECT_TRUE(client);
        return assistant_update::fetch_manifest_response(*client, a, fast);
    }

    void fake_curl(const std::string& script_body) {
        testsupport::write_file(tools.path() / "curl", "#!/bin/sh\n" + script_body);
        fs::permissions(tools.path() / "curl", fs::perms::owner_all);
    }
};

TEST_F(AssistantUpdateFetch, ClientErrorsAndForeignOriginsEndTheFetchAtOnce) {
    server.server().Get("/missing", [&](const httplib::Request&, httplib::Response& res) {
        ++hits;
        res.status = 404;
    });
    server.server().Get("/away", [&](const httplib::Request&, httplib::Response& res) {
        ++hits;
        res.set_redirect("https://localhost:" + std::to_string(server.port()) + "/body");
    });
    server.server().Get("/near", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect("/body"); });
    server.server().Get("/body", [&](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
    server.server().Get("/exact", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(assistant_update::MAX_ENVELOPE_BYTES, ' '), "application/json");
    });
    server.server().Get("/large", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(assistant_update::MAX_ENVELOPE_BYTES + 1, ' '), "application/json");
    });
    server.start();
    fake_curl("echo curl-was-run; exit 0\n");

    auto missing = fetch(address("/missing"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "assistant update manifest request failed");
    EXPECT_EQ(hits.load(), 1) << "no second try, no direct client, no curl";

    auto away = fetch(address("/away"));
    ASSERT_FALSE(away);
    EXPECT_EQ(away.error().message(), "assistant update manifest redirected to an unapproved origin");

    auto near = fetch(address("/near"));
    ASSERT_TRUE(near) << near.error().full();
    EXPECT_EQ(*near, "{}") << "another path of the same origin is fine";

    auto exact = fetch(address("/exact"));
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->size(), assistant_update::MAX_ENVELOPE_BYTES);
    auto large = fetch(address("/large"));
    ASSERT_FALSE(large);
    EXPECT_EQ(large.error().message(), "assistant update manifest response is too large");

    auto plain = assistant_update::parse_manifest_url("http://127.0.0.1:1/manifests/x.json");
    auto client = http_client::proxied_client("");
    auto refused = assistant_update::fetch_manifest_response(*client, *plain, fast);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "assistant update manifest URL must use HTTPS");
}

TEST_F(AssistantUpdateFetch, BrokenProxyFallsBackToTheDirectClient) {
    server.server().Get("/m", [&](const httplib::Request&, httplib::Response& res) {
        ++hits;
        res.set_content("{\"payload\":\"\"}", "application/json");
    });
    server.start();
    platform::env::set("HTTPS_PROXY", "http://127.0.0.1:1");  // nothing listens there
    auto got = fetch(address("/m"));
    ASSERT_TRUE(got) << got.error().full();
    EXPECT_EQ(hits.load(), 1) << "three proxy failures, then the direct client's first try";
}

TEST_F(AssistantUpdateFetch, ServerErrorsMoveOnToCurl) {
    server.server().Get("/m", [&](const httplib::Request&, httplib::Response& res) {
        ++hits;
        res.status = 503;
    });
    server.start();
    const fs::path args = tools.path() / "curl.args";
    fake_curl("printf '%s\\n' \"$@\" > '" + args.string() + "'\nprintf '{\"from\":\"curl\"}'\n");
    auto got = fetch(address("/m"));
    ASSERT_TRUE(got) << got.error().full();
    EXPECT_EQ(*got, "{\"from\":\"curl\"}");
    EXPECT_EQ(hits.load(), 6) << "three tries on each client";
    const std::string expected = "--fail\n--silent\n--show-error\n--location\n--max-redirs\n0\n--max-time\n20\n--proto\n=https\n"
                                 "--tlsv1.2\n--user-agent\nTessalo/update\n" + server.origin() + "/m\n";
    EXPECT_EQ(testsupport::read_file(args), expected);

    fake_curl("echo 'curl: (22) The requested URL returned error: 503' >&2\nexit 22\n");
    auto failed = fetch(address("/m"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(),
              "macOS curl fallback failed with exit status: 22: curl: (22) The requested URL returned error: 503")
        << "only curl's failure is reported";

    fake_curl("head -c 131073 /dev/zero\n");
    auto large = fetch(address("/m"));
    ASSERT_FALSE(large);
    EXPECT_EQ(large.error().message(), "assistant update manifest response is too large");

    fake_curl("exit 0\n");
    auto empty = fetch(address("/m"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, "") << "an empty body is the verifier's to refuse";
}

TEST_F(AssistantUpdateFetch, DeadlineKillsARunningCurl) {
    server.server().Get("/m", [&](const httplib::Request&, httplib::Response& res) { res.status = 500; });
    server.start();
    fake_curl("sleep 30\n");
    fast.deadline = 1500ms;
    auto started = std::chrono::steady_clock::now();
    auto got = fetch(address("/m"));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "assistant update manifest check timed out");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s) << "curl would run for 30 s";
}

TEST(AssistantUpdateFetchText, StatusReasons) {
    EXPECT_EQ(assistant_update::status_with_reason(503), "503 Service Unavailable");
    EXPECT_EQ(assistant_update::status_with_reason(599), "599 <unknown status code>");
}

}  // namespace
