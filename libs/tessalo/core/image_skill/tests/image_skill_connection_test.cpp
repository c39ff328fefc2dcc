// The image run's connection (stored state read twice, checked, compared before every
// request) and the capability and host rules.

#include <gtest/gtest.h>

#include "tessalo/core/credentials/assistant_credentials.hpp"
#include "tessalo/core/image_skill/connection.hpp"
#include "tessalo/core/paths/paths.hpp"
#include "tessalo/platform/endpoints.hpp"
#include "support/image_skill_fixture.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
using namespace image_skill::runtime;

namespace {

const std::string kId = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
const std::string kSession = R"({"accessToken":"t","account":{"id":"acct-1"}})";

std::string record(const std::string& base, const std::string& id = kId, const std::string& account = "acct-1") {
    json::Value v = json::Value::object();
    v["accountId"] = account;
    v["baseUrl"] = base;
    v["defaultModel"] = "m";
    v["models"] = json::Value::array();
    v["channel"] = "free";
    v["installationId"] = id;
    return json::write_pretty(v);
}

std::string approved() { return platform::Endpoints::current().service_base_url; }

struct CountingHttp final : Http {
    int calls = 0;
    tessalo::Result<HttpReply> request(std::string_view, const std::optional<std::string>&,
                                       const std::optional<json::Value>&) override {
        ++calls;
        return HttpReply{"{}", true};
    }
};

}  // namespace

TEST(ImageConnection, PiecesMustBelongTogether) {
    const std::string key16 = "abcdefghij-_0123";
    struct Case {
        std::string record, id_file, key;
        const char* expected;  ///< null: loads
        const char* why;
    } cases[] = {
        {record(approved() + "///"), kId, key16, nullptr, "trailing slashes of an approved base"},
        {record(approved()), kId + "\n", key16, nullptr, "the id file's line feed is trimmed"},
        {record(approved(), kId + "\n"), kId, key16, "当前账号或设备连接已变化", "the record's id is compared as stored"},
        {record(approved(), "not-a-uuid"), "not-a-uuid", key16, "当前账号或设备连接已变化", "not a UUID"},
        {record(approved(), kId, "acct-2"), kId, key16, "当前账号或设备连接已变化", "another account"},
        {record("https://API.pellory.com/api/v1"), kId, key16, "连接地址未获批准", "case counts"},
        {record("https://evil.example/api/v1"), kId, key16, "连接地址未获批准", "not approved"},
        {record("///"), kId, key16, "连接地址未获批准", "empty after the slashes"},
        {record(approved()), kId, "abcdefghij-_012", "当前连接需要重新准备", "15 characters"},
        {record(approved()), kId, "abcdefghij-_012.", "当前连接需要重新准备", "a dot"},
    };
    for (const auto& c : cases) {
        auto conn = parse_connection(c.record, c.id_file, kSession, c.key);
        if (!c.expected) {
            ASSERT_TRUE(conn) << c.why << ": " << conn.error().full();
            EXPECT_EQ(conn->api_base, approved()) << c.why << ": the canonical base, never the stored text";
        } else {
            ASSERT_FALSE(conn) << c.why;
            EXPECT_EQ(conn.error().message(), c.expected) << c.why;
        }
    }
    EXPECT_TRUE(parse_connection(record("http://203.0.113.17/api/v1"), kId, kSession, key16))
        << "a retired base is approved for the image runtime";
    auto missing = parse_connection(R"({"accountId":"acct-1","installationId":")" + kId + R"("})", kId, kSession, key16);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "missing field `baseUrl`");
}

TEST(ImageConnection, HostsThatAnHttpsUrlKeepsByteForByte) {
    struct Case {
        const char* host;
        bool passes;
    } cases[] = {
        {"img.example.com", true},     {"10.1.2.3", true},       {"Img.example.com", false},
        {"img.example.com.", false},   {"img.example.com:443", false}, {"*.example.com", false},
        {"[::1]", false},              {"bücher.example", false}, {"a/b", false},
        {"user@img.example", false},   {"0x7f.0.0.1", false},    {"127.1", false},
        {"img.example?x", false},      {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(static_cast<bool>(validate_host(c.host)), c.passes) << c.host;
}

TEST(ImageConnection, CapabilityRules) {
    Capability good{{"gpt-image-2.5-flare"}, "png", kId, {}};
    EXPECT_TRUE(validate_capability(good, kId)) << "an empty host list passes";
    auto bad = [&](auto change) {
        Capability c = good;
        change(c);
        auto r = validate_capability(c, kId);
        return r ? std::string() : r.error().message();
    };
    EXPECT_EQ(bad([](Capability& c) { c.models.clear(); }), "当前生图能力无效");
    EXPECT_EQ(bad([](Capability& c) { c.models.push_back("gpt-image-1"); }), "当前生图能力无效");
    EXPECT_EQ(bad([](Capability& c) { c.format = "jpeg"; }), "当前生图能力无效");
    EXPECT_EQ(bad([](Capability& c) { c.installation_id = "other"; }), "当前生图能力无效");
    EXPECT_EQ(bad([](Capability& c) { c.download_hosts = {"ok.example", "BAD.example"}; }), "图片主机未获批准");

    auto from_array = parse_capability(R"([["gpt-image-2.5-sunburst"],"png","id",["h.example"]])");
    ASSERT_TRUE(from_array) << from_array.error().full();
    EXPECT_EQ(from_array->download_hosts, std::vector<std::string>{"h.example"});
    EXPECT_FALSE(parse_capability(R"({"models":[],"models":[],"format":"png","installation_id":"i","download_hosts":[]})"));
    EXPECT_TRUE(parse_capability(R"({"models":[],"format":"png","installation_id":"i","download_hosts":[],"x":1})"));
}

TEST(ImageConnection, StoredStateIsComparedBeforeEveryRequest) {
    testsupport::TempHome home;
    auto stored = testsupport::store_connection(approved() + "/");
    auto conn = load_connection();
    ASSERT_TRUE(conn) << conn.error().full();
    EXPECT_EQ(conn->account_id, stored.account_id);
    EXPECT_EQ(conn->api_key, stored.api_key);

    CountingHttp inner;
    CheckedHttp checked(*conn, inner, load_connection);
    ASSERT_TRUE(checked.request("https://x", std::nullopt, std::nullopt));
    EXPECT_EQ(inner.calls, 1);

    // The manager re-provisions the key: the next request is not sent.
    ASSERT_TRUE(credentials::store_api_key("sk-pellory-image-0000002"));
    auto changed = checked.request("https://x", std::nullopt, std::nullopt);
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().message(), "当前账号、设备或连接已变化");
    EXPECT_EQ(inner.calls, 1);

    // Signing out makes the load itself fail.
    ASSERT_TRUE(credentials::clear_secret_at(credentials::session_key));
    EXPECT_FALSE(load_connection());
    EXPECT_FALSE(checked.request("https://x", std::nullopt, std::nullopt));
    EXPECT_EQ(inner.calls, 1);
}
