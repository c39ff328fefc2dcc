#include "tessalo/core/model_catalog/model_catalog.hpp"

#include <gtest/gtest.h>

using namespace model_catalog;

TEST(ModelsEndpoint, DerivedFromBaseUrl) {
    struct Case {
        const char* base;
        const char* endpoint;
    } cases[] = {
        {"https://relay.example", "https://relay.example/v1/models"},
        {"https://relay.example/", "https://relay.example/v1/models"},
        {"https://relay.example/v1", "https://relay.example/v1/models"},
        {"https://relay.example/v1/", "https://relay.example/v1/models"},
        {"https://relay.example/api/v4beta", "https://relay.example/api/v4beta/models"},
        {"https://relay.example/api/vx", "https://relay.example/api/vx/v1/models"},
        {"https://relay.example/v1/models", "https://relay.example/v1/models"},
        {"https://user:pw@relay.example:443/v1?key=s#frag", "https://relay.example/v1/models"},
        {"http://relay.example:80/", "http://relay.example/v1/models"},
        {"http://relay.example:8080", "http://relay.example:8080/v1/models"},
        {"not a url?x=1#y", "not a url/v1/models"},
        {"   ", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(models_endpoint(c.base), c.endpoint) << c.base;
}

TEST(SafeUrl, DropsCredentialsQueryAndFragment) {
    EXPECT_EQ(safe_url_for_status("https://u:secret@h.example:8443/p?q=1#f"), "https://h.example:8443/p")
        << "the password must never be shown";
    EXPECT_EQ(safe_url_for_status("https://h.example"), "https://h.example/");
    EXPECT_EQ(safe_url_for_status("relative/path?x"), "relative/path") << "unparsable text is only cut";
}

TEST(ParseModelPayload, Shapes) {
    auto parse = [](const char* text) { return parse_model_payload(*json::parse_strict(text)); };
    using V = std::vector<std::string>;
    EXPECT_EQ(parse(R"({"data":[{"id":"a"},{"id":"b"}]})"), (V{"a", "b"}));
    EXPECT_EQ(parse(R"({"data":[],"models":["m"]})"), (V{"m"})) << "an empty data list falls through";
    EXPECT_EQ(parse(R"({"data":{"data":["inner"]}})"), (V{"inner"})) << "members are read recursively";
    EXPECT_EQ(parse(R"({"items":[{"name":" n "}]})"), (V{"n"}));
    EXPECT_EQ(parse(R"({"id":"  ","model":" m1 "})"), (V{"m1"}));
    EXPECT_EQ(parse(R"([" a ","",{"id":"x"},5,{"name":"y"},[["nested"]]])"), (V{" a ", "", "x", "y"}))
        << "array strings stay as they are; nested arrays are not searched";
    EXPECT_EQ(parse("42"), V{});
    EXPECT_EQ(unique_strings({" a ", "", "x", "a", "y", "x "}), (V{"a", "x", "y"}));
}

TEST(FailedSource, MarksRecord) {
    json::Value record = {{"name", "relay"}, {"message", "old"}, {"status", "ok"}};
    auto [models, out] = failed_source(record, "超时");
    EXPECT_TRUE(models.empty());
    EXPECT_EQ(json::write_compact(out),
              R"({"name":"relay","message":"超时","status":"failed","models":0,"responses_api":{"status":"unknown","endpoint":"","message":""}})")
        << "existing members keep their place, new ones are appended in order";
}
