#include "tessalo/core/http_client/http_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "tessalo/platform/env.hpp"
#include "support/local_server.hpp"
#include "support/temp_home.hpp"
#include "support/test_ca.hpp"

namespace {

using namespace std::chrono_literals;
using http_client::ErrorKind;
using http_client::Request;

const char* const kProxyVars[] = {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy",
                                  "ALL_PROXY",  "all_proxy",  "NO_PROXY",    "no_proxy"};

class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* v : kProxyVars) platform::env::remove(v);
        platform::env::remove("TESSALO_DEV_CA_FILE");
        platform::env::remove("TESSALO_DEV_CONNECT_TO");
    }
    void TearDown() override { SetUp(); }

    http_client::Client client(std::string_view ua = "") {
        auto c = http_client::proxied_client(ua);
        EXPECT_TRUE(c);
        return *c;
    }
};

TEST_F(HttpClientTest, UserAgentIsTrimmedAndDefaulted) {
    testsupport::LocalServer srv;
    srv.server().Get("/ua", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(req.get_header_value("User-Agent"), "text/plain");
    });
    srv.start();
    struct Case {
        std::string given, sent;
    };
    const Case cases[] = {{"", "Tessalo/0.1.42"},
                          {"   ", "Tessalo/0.1.42"},
                          {"\xE3\x80\x80 codex-relay/1 \t", "codex-relay/1"},
                          {"a\tb", "a\tb"}};
    for (const auto& c : cases) {
        auto r = client(c.given).send(Request::get(srv.origin() + "/ua"));
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->body, c.sent) << '"' << c.given << '"';
    }
    for (const char* bad : {"a\x01" "b", "a\nb", "a\x7f"}) {
        EXPECT_FALSE(http_client::proxied_client(bad)) << "a control character is not a header value";
    }
}

TEST_F(HttpClientTest, JsonPostWithBearerAndAnswerDetails) {
    testsupport::LocalServer srv;
    srv.server().Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
        res.status = 201;
        res.set_header("X-Seen-Auth", req.get_header_value("Authorization"));
        res.set_content(req.get_header_value("Content-Type") + "|" + req.body, "application/json; charset=utf-8");
    });
    srv.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("nope", "text/plain");
    });
    srv.start();
    auto c = client();
    auto r = c.send(Request::post_json(srv.origin() + "/echo", {{"b", 1}, {"a", "中"}}).bearer("tok").with_timeout(5s));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->status, 201);
    EXPECT_EQ(r->body, "application/json|{\"b\":1,\"a\":\"中\"}") << "compact JSON, keys in insertion order";
    EXPECT_EQ(r->header("x-seen-auth"), "Bearer tok") << "header lookup ignores case";
    EXPECT_EQ(r->content_type(), "application/json; charset=utf-8");

    auto missing = c.send(Request::get(srv.origin() + "/missing"));
    ASSERT_TRUE(missing) << "an error status is still an answer";
    EXPECT_EQ(missing->status, 404);
    EXPECT_FALSE(missing->is_success());
}

TEST_F(HttpClientTest, TheServiceNeverAnswersFromAnotherOrigin) {
    testsupport::LocalServer other;
    other.server().Get("/landing", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"code":0,"data":{"channel":"pro"}})", "application/json");
    });
    other.start();
    testsupport::LocalServer service;
    const std::string away = other.origin() + "/landing";
    service.server().Get("/api/v1/assistant/away", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(away, 307);
    });
    service.server().Get("/api/v1/assistant/here", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/api/v1/assistant/landing");
    });
    service.server().Get("/api/v1/assistant/landing", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("ok", "text/plain");
    });
    service.start();
    platform::env::set("TESSALO_DEV_SERVICE_BASE", service.origin());
    auto c = client();
    auto moved = c.send(Request::get(service.origin() + "/api/v1/assistant/away").bearer("secret"));
    auto same = c.send(Request::get(service.origin() + "/api/v1/assistant/here"));
    platform::env::remove("TESSALO_DEV_SERVICE_BASE");
    ASSERT_FALSE(moved) << "a redirect away from the service ends the call";
    EXPECT_EQ(moved.error().kind(), ErrorKind::redirect);
    ASSERT_TRUE(same) << "a redirect inside the service's origin is followed";
    EXPECT_EQ(same->body, "ok");

    // Outside the service the redirect is followed (without credentials) unless asked.
    auto followed = c.send(Request::get(service.origin() + "/api/v1/assistant/away"));
    ASSERT_TRUE(followed);
    http_client::ClientOptions strict;
    strict.same_origin_redirects_only = true;
    auto refused = http_client::Client::create(strict)->send(Request::get(service.origin() + "/api/v1/assistant/away"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::redirect);
}

TEST_F(HttpClientTest, RedirectsKeepCredentialsOnTheSameOriginOnly) {
    testsupport::LocalServer other;
    other.server().Get("/landing", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content("auth=" + req.get_header_value("Authorization") + ";cookie=" + req.get_header_value("Cookie"),
                        "text/plain");
    });
    other.start();
    testsupport::LocalServer srv;
    srv.server().Get("/local", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/landing"); });
    srv.server().Get("/landing", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content("auth=" + req.get_header_value("Authorization"), "text/plain");
    });
    const std::string away = other.origin() + "/landing";
    srv.server().Get("/away", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(away); });
    srv.server().Post("/see-other", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/method", 303);
    });
    srv.server().Post("/temporary", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/method", 307);
    });
    auto method = [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(req.method + ":" + req.body, "text/plain");
    };
    srv.server().Get("/method", method);
    srv.server().Post("/method", method);
    srv.start();

    auto c = client();
    auto local = c.send(Request::get(srv.origin() + "/local").bearer("secret"));
    ASSERT_TRUE(local);
    EXPECT_EQ(local->body, "auth=Bearer secret");
    EXPECT_EQ(local->url, srv.origin() + "/landing");

    auto moved = c.send(Request::get(srv.origin() + "/away").bearer("secret").header("Cookie", "s=1"));
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->body, "auth=;cookie=") << "credentials never follow a redirect to another origin";

    auto see_other = c.send(Request::post_json(srv.origin() + "/see-other", {{"x", 1}}));
    ASSERT_TRUE(see_other);
    EXPECT_EQ(see_other->body, "GET:") << "303 turns the POST into a GET without body";
    auto temporary = c.send(Request::post_json(srv.origin() + "/temporary", {{"x", 1}}));
    ASSERT_TRUE(temporary);
    EXPECT_EQ(temporary->body, "POST:{\"x\":1}") << "307 repeats the request as it was";
}

TEST_F(HttpClientTest, AtMostTenRedirects) {
    testsupport::LocalServer srv;
    srv.server().Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        int n = std::stoi(req.matches[1]);
        if (n == 0) return res.set_content("done", "text/plain");
        res.set_redirect("/hop/" + std::to_string(n - 1));
    });
    srv.start();
    auto c = client();
    auto ten = c.send(Request::get(srv.origin() + "/hop/10"));
    ASSERT_TRUE(ten) << ten.error().message();
    EXPECT_EQ(ten->body, "done");
    auto eleven = c.send(Request::get(srv.origin() + "/hop/11"));
    ASSERT_FALSE(eleven);
    EXPECT_EQ(eleven.error().kind(), ErrorKind::redirect);
}

TEST_F(HttpClientTest, LimitsOnTimeAndSize) {
    testsupport::LocalServer srv;
    srv.server().Get("/slow", [](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(1500ms);
        res.set_content("late", "text/plain");
    });
    srv.server().Get("/big", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(5000, 'b'), "application/octet-stream");
    });
    srv.start();
    auto c = client();
    auto slow = c.send(Request::get(srv.origin() + "/slow").with_timeout(200ms));
    ASSERT_FALSE(slow);
    EXPECT_EQ(slow.error().kind(), ErrorKind::timeout);

    auto req = Request::get(srv.origin() + "/big");
    req.max_body_bytes = 1000;
    auto big = c.send(req);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().kind(), ErrorKind::too_large);

    std::string streamed;
    std::uint64_t last_progress = 0;
    req.on_body = [&](std::string_view chunk) {
        streamed.append(chunk);
        return true;
    };
    req.on_progress = [&](std::uint64_t now, std::uint64_t) {
        last_progress = now;
        return true;
    };
    auto ok = c.send(req);
    ASSERT_TRUE(ok) << "a streamed body is not held to the in-memory limit";
    EXPECT_EQ(streamed.size(), 5000u);
    EXPECT_TRUE(ok->body.empty());
    EXPECT_EQ(last_progress, 5000u);

    auto refused = c.send(Request::get("http://127.0.0.1:1/"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::connect);
    EXPECT_FALSE(c.send(Request::get("file:///etc/passwd"))) << "only http and https";
}

TEST_F(HttpClientTest, ResponseHeadStallLimitAndProgressCancel) {
    testsupport::LocalServer srv;
    srv.server().Get("/start", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/file"); });
    srv.server().Get("/file", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(100, 'x'), "application/octet-stream");
    });
    // Sends 10 bytes of 100, then nothing until the client gives up.
    std::atomic<bool> stop{false};
    srv.server().Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(100, "application/octet-stream", [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            if (offset == 0) return sink.write(std::string(10, 'y').data(), 10);
            for (int i = 0; i < 200 && !stop; ++i) std::this_thread::sleep_for(50ms);
            return false;
        });
    });
    srv.start();
    auto c = client();

    // The head of the final response arrives once, with its URL, before any body byte.
    int heads = 0;
    std::string head_url;
    std::size_t body_before_head = 0, body = 0;
    auto req = Request::get(srv.origin() + "/start");
    req.on_response = [&](const http_client::Response& head) {
        ++heads;
        head_url = head.url;
        body_before_head = body;
        return head.status == 200;
    };
    req.on_body = [&](std::string_view chunk) {
        body += chunk.size();
        return true;
    };
    ASSERT_TRUE(c.send(req));
    EXPECT_EQ(heads, 1) << "the redirect's own head is not reported";
    EXPECT_EQ(head_url, srv.origin() + "/file");
    EXPECT_EQ(body_before_head, 0u);
    EXPECT_EQ(body, 100u);

    // Refusing the head aborts before any body byte.
    body = 0;
    req.on_response = [](const http_client::Response&) { return false; };
    auto refused = c.send(req);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::aborted);
    EXPECT_EQ(body, 0u);

    // A stall limit ends a transfer that stops moving, without an overall time limit.
    auto stalled = Request::get(srv.origin() + "/stall");
    stalled.stall_timeout = 1s;
    auto started = std::chrono::steady_clock::now();
    auto r = c.send(stalled);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::timeout);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 8s) << "the server would hold out for 10 s";

    // Progress may stop a stalled transfer too (a cancel flag read while nothing arrives).
    std::atomic<bool> cancel{false};
    auto cancelled = Request::get(srv.origin() + "/stall");
    cancelled.on_body = [&](std::string_view) {
        cancel = true;
        return true;
    };
    cancelled.on_progress = [&](std::uint64_t, std::uint64_t) { return !cancel.load(); };
    auto rc = c.send(cancelled);
    ASSERT_FALSE(rc);
    EXPECT_EQ(rc.error().kind(), ErrorKind::aborted);
    stop = true;
}

// A forward proxy stand-in: records the absolute request target and answers itself.
struct FakeProxy {
    testsupport::LocalServer srv;
    std::atomic<int> hits{0};
    FakeProxy() {
        srv.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            ++hits;
            res.set_content("via-proxy " + req.target, "text/plain");
        });
        srv.start();
    }
};

TEST_F(HttpClientTest, ProxiesComeFromTheSnapshotInBothCases) {
    // libcurl alone would read the real lower-case variable; the client must not let it.
    (void)platform::env::get("PATH");  // the snapshot exists before the real environment changes
    ::setenv("http_proxy", "http://127.0.0.1:1", 1);

    FakeProxy upper, lower;
    testsupport::LocalServer direct;
    direct.server().Get("/x", [](const httplib::Request&, httplib::Response& res) { res.set_content("direct", "text/plain"); });
    direct.start();
    const std::string url = direct.origin() + "/x";

    auto r = client().send(Request::get(url));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->body, "direct") << "the real environment's http_proxy is not ours to use";
    ::unsetenv("http_proxy");

    platform::env::set("http_proxy", lower.srv.origin());
    r = client().send(Request::get(url));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->body, "via-proxy " + url) << "lower-case variable honoured";

    platform::env::set("HTTP_PROXY", upper.srv.origin());
    r = client().send(Request::get(url));
    ASSERT_TRUE(r);
    EXPECT_EQ(upper.hits.load(), 1) << "upper case wins over lower case";

    platform::env::set("NO_PROXY", "127.0.0.1");
    r = client().send(Request::get(url));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "direct") << "NO_PROXY excludes the host";
    platform::env::remove("NO_PROXY");

    auto np = http_client::no_proxy_client("");
    ASSERT_TRUE(np);
    r = np->send(Request::get(url));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "direct") << "the no-proxy variant ignores every proxy variable";
}

TEST_F(HttpClientTest, ProxyChoicePerScheme) {
    platform::env::set("https_proxy", "http://s");
    platform::env::set("ALL_PROXY", "socks5://all");
    platform::env::set("no_proxy", "localhost");
    auto https = http_client::detail::proxy_for("https://api.pellory.com/api/v1");
    EXPECT_EQ(https.proxy, "http://s");
    EXPECT_EQ(https.no_proxy, "localhost");
    EXPECT_EQ(http_client::detail::proxy_for("http://example.com/").proxy, "socks5://all")
        << "ALL_PROXY when no scheme variable is set";
    platform::env::set("https_proxy", "");
    EXPECT_EQ(http_client::detail::proxy_for("https://x/").proxy, "socks5://all") << "an empty value counts as unset";
}

#ifdef TESSALO_DEV_HOOKS
TEST_F(HttpClientTest, DevConnectToSendsANamedHostToTheStandIn) {
    testsupport::LocalServer srv;
    srv.server().Get("/api/v1/ping", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content("host=" + req.get_header_value("Host"), "text/plain");
    });
    srv.start();
    platform::env::set("TESSALO_DEV_CONNECT_TO", "api.pellory.com:80:127.0.0.1:" + std::to_string(srv.port()));
    auto r = client().send(Request::get("http://api.pellory.com/api/v1/ping"));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->body, "host=api.pellory.com");

    platform::env::set("TESSALO_DEV_CA_FILE", "/nonexistent/ca.pem");
    EXPECT_FALSE(http_client::proxied_client("")) << "a named CA file that cannot be read fails the build";
}

TEST_F(HttpClientTest, DevCaIsTrustedOnTopOfTheSystemBundle) {
    testsupport::TempDir dir;
    auto ca = testsupport::TestCa::create(dir.path());
    testsupport::LocalServer srv(ca.server_cert.string(), ca.server_key.string());
    srv.server().Get("/api/v1/ping", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("tls-ok", "text/plain");
    });
    srv.start();

    auto untrusted = client().send(Request::get(srv.origin() + "/api/v1/ping"));
    ASSERT_FALSE(untrusted) << "the test CA is not trusted without the dev hook";
    EXPECT_EQ(untrusted.error().kind(), ErrorKind::tls);

    platform::env::set("TESSALO_DEV_CA_FILE", ca.ca_cert.string());
    auto r = client().send(Request::get(srv.origin() + "/api/v1/ping"));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->body, "tls-ok");

    // A URL that must not carry a port reaches the stand-in by connect-to, certificate name intact.
    platform::env::set("TESSALO_DEV_CONNECT_TO", "api.pellory.com:443:127.0.0.1:" + std::to_string(srv.port()));
    r = client().send(Request::get("https://api.pellory.com/api/v1/ping"));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->body, "tls-ok");
}
#endif

}  // namespace
