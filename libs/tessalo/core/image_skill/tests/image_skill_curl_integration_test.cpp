// The curl transport: its configuration text, the reply rules, and real runs of Debian's
// curl against an HTTPS stand-in and of a recording fake curl.

#include <gtest/gtest.h>

#include "tessalo/core/image_skill/curl_transport.hpp"
#include "tessalo/platform/env.hpp"
#include "support/service_stand_in.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
using namespace image_skill::runtime;

namespace {

// Sets dev-hook variables for one test and removes them again.
struct EnvVars {
    std::vector<std::string> names;
    void set(const std::string& name, const std::string& value) {
        platform::env::set(name, value);
        names.push_back(name);
    }
    ~EnvVars() {
        for (const auto& n : names) platform::env::remove(n);
    }
};

void write_tool(const fs::path& path, const std::string& script) {
    testsupport::write_file(path, script);
    fs::permissions(path, fs::perms(0755), fs::perm_options::replace);
}

}  // namespace

TEST(CurlTransport, QuotesValuesAndRefusesControlCharacters) {
    EXPECT_EQ(quoted(R"(https://x/a"b\c)").value(), R"("https://x/a\"b\\c")");
    EXPECT_EQ(quoted("https://x/\n").error().message(), "HTTP 参数无效");
    EXPECT_EQ(quoted("a\x7f").error().message(), "HTTP 参数无效");
    EXPECT_EQ(quoted("a\xc2\x85").error().message(), "HTTP 参数无效") << "U+0085";

    json::Value body = {{"prompt", "line\nbreak"}};
    EXPECT_TRUE(curl_config("https://x", std::nullopt, body)) << "a line feed is escaped by the JSON writer";
    body["prompt"] = "next line\xc2\x85";
    EXPECT_EQ(curl_config("https://x", std::nullopt, body).error().message(), "HTTP 参数无效")
        << "a raw U+0085 in the body makes it unsendable";
}

TEST(CurlTransport, ConfigurationLines) {
    const std::string common =
        "silent\n"
        "globoff\n"
        "proto = \"=https\"\n"
        "connect-timeout = 15\n"
        "max-time = 360\n"
        "max-filesize = 33554432\n"
        "max-redirs = 0\n"
        "write-out = \"\\n%{http_code}\"\n";
    EXPECT_EQ(curl_config("https://h/x", std::nullopt, std::nullopt).value(), common + "url = \"https://h/x\"\n")
        << "a GET without a key has no request, content-type, data or authorisation line";
    json::Value body = {{"model", "m"}, {"n", 2}};
    EXPECT_EQ(curl_config("https://h/x", std::string("k-1"), body).value(),
              common + "url = \"https://h/x\"\n" + "header = \"Authorization: Bearer k-1\"\n" +
                  "request = \"POST\"\n" + "header = \"Content-Type: application/json\"\n" +
                  "data-binary = \"{\\\"model\\\":\\\"m\\\",\\\"n\\\":2}\"\n");
}

TEST(CurlTransport, ReplyRules) {
    const std::string body32(k_http_max_body, 'a');
    struct Case {
        std::string output;
        bool completed;
        bool success;
        std::string body;
        const char* why;
    } cases[] = {
        {"\n204", true, true, "", "204 with an empty body"},
        {"{}\n200", true, true, "{}", "200"},
        {"moved\n301", true, false, "moved", "a redirect is not followed"},
        {"x\n500", true, false, "x", "a server error"},
        {"partial", true, false, "partial", "no status trailer: the whole output is the body"},
        {"{}\n200", false, false, "{}", "curl failed or the configuration was cut"},
        {"\n000", true, false, "", "no connection"},
    };
    for (const auto& c : cases) {
        auto reply = split_output(c.output, c.completed);
        ASSERT_TRUE(reply) << c.why;
        EXPECT_EQ(reply->success, c.success) << c.why;
        EXPECT_EQ(reply->body, c.body) << c.why;
    }
    auto largest = split_output(body32 + "\n200", true);
    ASSERT_TRUE(largest);
    EXPECT_TRUE(largest->success) << "exactly 32 MiB of body";
    EXPECT_EQ(split_output("a" + body32 + "\n200", true).error().message(), "HTTP 返回超过资源保护边界");
}

TEST(CurlTransport, DebianCurlAgainstAnHttpsStandIn) {
    testsupport::ServiceStandIn service({.tls = true});
    service.reply("/get", testsupport::Reply{200, R"({"ok":true})"});
    service.reply("/post", testsupport::Reply{201, "created"});
    service.reply("/fail", testsupport::Reply{500, "boom"});
    service.reply("/img.png", testsupport::Reply{200, "PNGBYTES", "image/png"});
    EnvVars env;
    env.set("TESSALO_DEV_CA_FILE", service.ca_file().string());
    env.set("TESSALO_DEV_CONNECT_TO", "localhost:443:127.0.0.1:" + std::to_string(service.port()));

    SystemCurl curl;
    auto got = curl.request(service.origin() + "/get", std::string("sk-test-key-0001"), std::nullopt);
    ASSERT_TRUE(got) << got.error().full();
    EXPECT_TRUE(got->success);
    EXPECT_EQ(got->body, R"({"ok":true})");

    auto posted = curl.request(service.origin() + "/post", std::string("sk-test-key-0001"), json::Value{{"n", 1}});
    ASSERT_TRUE(posted);
    EXPECT_TRUE(posted->success) << "any 2xx";
    auto failed = curl.request(service.origin() + "/fail", std::nullopt, std::nullopt);
    ASSERT_TRUE(failed);
    EXPECT_FALSE(failed->success);
    EXPECT_EQ(failed->body, "boom");
    auto image = curl.request("https://localhost/img.png", std::nullopt, std::nullopt);
    ASSERT_TRUE(image);
    EXPECT_TRUE(image->success) << "a URL without a port reaches the stand-in through connect-to";
    EXPECT_EQ(image->body, "PNGBYTES");
    auto plain = curl.request("http://127.0.0.1:" + std::to_string(service.port()) + "/get", std::nullopt, std::nullopt);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->success) << "plain HTTP is refused by curl itself";

    auto requests = service.requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer sk-test-key-0001");
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].header("content-type"), "application/json");
    EXPECT_EQ(requests[1].body, R"({"n":1})");
}

TEST(CurlTransport, TheKeyNeverStandsOnTheCommandLine) {
    testsupport::TempDir dir;
    const fs::path record = dir.path() / "record";
    fs::create_directories(record);
    // Records its own command line and standard input, then answers like curl would.
    write_tool(dir.path() / "tools" / "curl", "#!/bin/sh\ncat /proc/$$/cmdline > '" + (record / "cmdline").string() +
                                                  "'\ncat > '" + (record / "stdin").string() + "'\nprintf '{}\\n200'\n");
    EnvVars env;
    env.set("TESSALO_DEV_TOOL_DIR", (dir.path() / "tools").string());
    env.set("TESSALO_DEV_CA_FILE", "/tmp/test-ca.pem");
    env.set("TESSALO_DEV_CONNECT_TO", "img.example:443:127.0.0.1:4443");

    SystemCurl curl;
    auto reply = curl.request("https://api.example/x", std::string("sk-secret-key-00001"), json::Value{{"n", 1}});
    ASSERT_TRUE(reply) << reply.error().full();
    EXPECT_TRUE(reply->success);

    const std::string cmdline = testsupport::read_file(record / "cmdline");
    const std::string script = (dir.path() / "tools" / "curl").string();
    const auto at = cmdline.find(script);
    ASSERT_NE(at, std::string::npos) << cmdline;
    EXPECT_EQ(cmdline.substr(at + script.size()), std::string("\0-q\0--config\0-\0", 15))
        << "only -q --config - follow the program";
    EXPECT_EQ(cmdline.find("sk-secret"), std::string::npos);
    const std::string stdin_text = testsupport::read_file(record / "stdin");
    EXPECT_NE(stdin_text.find("header = \"Authorization: Bearer sk-secret-key-00001\"\n"), std::string::npos);
    EXPECT_NE(stdin_text.find("cacert = \"/tmp/test-ca.pem\"\n"), std::string::npos) << stdin_text;
    EXPECT_NE(stdin_text.find("connect-to = \"img.example:443:127.0.0.1:4443\"\n"), std::string::npos) << stdin_text;
}

TEST(CurlTransport, WatchdogEndsAHangingCurl) {
    testsupport::TempDir dir;
    write_tool(dir.path() / "curl", "#!/bin/sh\ncat > /dev/null\nprintf partial\nexec sleep 30\n");
    EnvVars env;
    env.set("TESSALO_DEV_TOOL_DIR", dir.path().string());
    SystemCurl curl(std::chrono::milliseconds(300));
    auto reply = curl.request("https://api.example/x", std::nullopt, std::nullopt);
    ASSERT_TRUE(reply) << reply.error().full();
    EXPECT_FALSE(reply->success);
    EXPECT_EQ(reply->body, "partial") << "the partial output is the body";
}
