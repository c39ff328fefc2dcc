// The run record `result.json`, the connection file's three keys and the summary's form.

#include <gtest/gtest.h>

#include <unistd.h>

#include "tessalo/core/image_skill/records.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
using namespace image_skill::runtime;

TEST(ImageRunRecords, WrittenFormAndReadingRules) {
    Manifest m;
    m.model = "gpt-image-2.5-flare";
    m.requested_count = 2;
    m.account_fingerprint = "fp";
    m.installation_id = "id";
    EXPECT_EQ(manifest_text(m), "{\n  \"schema_version\": 1,\n  \"model\": \"gpt-image-2.5-flare\",\n"
                                "  \"requested_count\": 2,\n  \"size\": null,\n  \"account_fingerprint\": \"fp\",\n"
                                "  \"installation_id\": \"id\",\n  \"download_hosts\": [],\n  \"requests\": []\n}");
    m.requests.push_back({"request-000001", 2, true, "hash"});
    auto back = parse_manifest(manifest_text(m));
    ASSERT_TRUE(back) << back.error().full();
    EXPECT_EQ(*back, m);

    const std::string base = R"("model":"m","requested_count":1,"account_fingerprint":"f","installation_id":"i","download_hosts":[])";
    struct Case {
        std::string text;
        bool reads;
        const char* why;
    } cases[] = {
        {"{\"schema_version\":1," + base + R"(,"requests":[{"directory":"d","requested_count":1,"received":false,"x":1}],"extra":true})",
         true, "unknown keys, also inside a request"},
        {"{\"schema_version\":1," + base + R"(,"requests":[{"directory":"d","requested_count":1,"received":false}]})", true,
         "no size and no response_hash"},
        {"{\"schema_version\":1,\"schema_version\":1," + base + R"(,"requests":[]})", false, "a repeated key"},
        {"{\"schema_version\":256," + base + R"(,"requests":[]})", false, "a schema version above 255"},
        {"{\"schema_version\":1," + base + R"(,"requests":[{"directory":"d","requested_count":-1,"received":false}]})", false,
         "a negative count"},
        {"{\"schema_version\":1," + base + R"(,"requests":[{"directory":"d","requested_count":1.5,"received":false}]})", false,
         "a fractional count"},
        {"{\"schema_version\":\"1\"," + base + R"(,"requests":[]})", false, "a string for an integer"},
        {"{\"schema_version\":1," + base + "}", false, "requests missing"},
        {"{\"schema_version\":1," + base + R"(,"requests":[]} x)", false, "text after the value"},
    };
    for (const auto& c : cases) EXPECT_EQ(static_cast<bool>(parse_manifest(c.text)), c.reads) << c.why;

    EXPECT_TRUE(parse_metadata(R"({"accountId":"a","baseUrl":"b","defaultModel":"m","models":[],"channel":"free","installationId":"i"})"));
    EXPECT_EQ(parse_metadata(R"({"accountId":"a","installationId":"i"})").error().message(), "missing field `baseUrl`");
}

TEST(ImageRunRecords, ReadBackIsBounded) {
    testsupport::TempDir dir;
    Manifest m;
    m.model = "gpt-image-2.5-flare";
    m.requested_count = 1;
    ASSERT_TRUE(write_json(dir.path() / "result.json", m));
    EXPECT_TRUE(json_file(dir.path() / "result.json"));

    testsupport::write_file(dir.path() / "big.json", std::string(k_record_limit + 1, ' '));
    EXPECT_EQ(json_file(dir.path() / "big.json").error().message(), "文件归属、链接或大小无效");
    ASSERT_EQ(::link((dir.path() / "result.json").c_str(), (dir.path() / "second").c_str()), 0);
    EXPECT_EQ(json_file(dir.path() / "result.json").error().message(), "文件归属或链接异常");
    fs::create_symlink(dir.path() / "second", dir.path() / "linked.json");
    EXPECT_EQ(json_file(dir.path() / "linked.json").error().message(), "技能目录包含链接，请选择普通用户目录");
}

TEST(ImageRunRecords, SummaryForm) {
    Summary s;
    s.state = "incomplete";
    s.model = "gpt-image-2.5-flare";
    s.requested_count = 2;
    s.recovery_directory = "/out/image-x";
    EXPECT_EQ(summary_json(s).value(),
              R"({"state":"incomplete","complete":false,"model":"gpt-image-2.5-flare","images":[],"saved_count":0,)"
              R"("requested_count":2,"failed_requests":[],"recovery_directory":"/out/image-x"})");
    s.images.push_back({"/out/image-x/request-000001/image-000001.png", 1024, 1024, "1024x1024", true});
    EXPECT_NE(summary_json(s).value().find(
                  R"({"path":"/out/image-x/request-000001/image-000001.png","width":1024,"height":1024,"size":"1024x1024","requested_size":"1024x1024","dimensions_match":true})"),
              std::string::npos);
    s.recovery_directory = "/out/\xff";
    EXPECT_FALSE(summary_json(s)) << "a path that is not UTF-8 cannot be JSON text";
}
