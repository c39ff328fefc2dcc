// Tools and Endpoints: compiled constants, and what the dev hooks replace.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tessalo/platform/endpoints.hpp"
#include "tessalo/platform/env.hpp"
#include "tessalo/platform/fs.hpp"
#include "tessalo/platform/tools.hpp"
#include "support/temp_home.hpp"

namespace {

using platform::Endpoints;
using platform::Tool;
using platform::Tools;

class SeamsTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* v : {"TESSALO_DEV_TOOL_DIR", "TESSALO_DEV_APPLICATIONS_ROOTS", "TESSALO_DEV_SERVICE_BASE",
                              "TESSALO_DEV_CA_FILE", "TESSALO_DEV_CONNECT_TO"})
            platform::env::remove(v);
        Tools::set_override(std::nullopt);
    }
    void TearDown() override { SetUp(); }
};

TEST_F(SeamsTest, CompiledEndpointsShareOneHost) {
    auto e = Endpoints::compiled();
    EXPECT_EQ(e.service_origin, "https://" + std::string(platform::SERVICE_HOST));
    EXPECT_EQ(e.service_base_url, e.service_origin + "/api/v1");
    EXPECT_EQ(e.assistant_api_base, e.service_origin + "/api/v1/assistant");
    ASSERT_EQ(e.approved_base_urls.size(), 2u);
    EXPECT_EQ(e.approved_base_urls[0], e.service_base_url) << "the current endpoint is the first approved base";
    for (const auto& url : e.approved_base_urls) {
        EXPECT_TRUE(url.starts_with("https://") && url.ends_with("/api/v1")) << url;
    }
    ASSERT_EQ(e.retired_base_urls.size(), 4u);
    EXPECT_NE(std::find(e.retired_base_urls.begin(), e.retired_base_urls.end(), e.approved_base_urls[1]),
              e.retired_base_urls.end())
        << "one retired URL is also the second approved base";
    EXPECT_EQ(e.image_skill_approved_base_urls.size(), 5u);
    EXPECT_TRUE(e.is_approved_base_url(e.service_base_url + "///"));
    EXPECT_FALSE(e.is_approved_base_url("HTTPS://api.pellory.com/api/v1")) << "byte-for-byte comparison";
    EXPECT_FALSE(e.is_approved_base_url("///"));
}

TEST_F(SeamsTest, DevHooksApplyOnlyInDevBuilds) {
    platform::env::set("TESSALO_DEV_SERVICE_BASE", "http://127.0.0.1:9/");
    platform::env::set("TESSALO_DEV_CONNECT_TO", "api.pellory.com:443:127.0.0.1:9,b:443:127.0.0.1:10");
    platform::env::set("TESSALO_DEV_CA_FILE", "/tmp/ca.pem");
    auto e = Endpoints::current();
#ifdef TESSALO_DEV_HOOKS
    EXPECT_EQ(e.service_origin, "http://127.0.0.1:9");
    EXPECT_EQ(e.assistant_api_base, "http://127.0.0.1:9/api/v1/assistant");
    EXPECT_EQ(e.manifest_origin, "http://127.0.0.1:9");
    EXPECT_EQ(e.approved_base_urls[0], "http://127.0.0.1:9/api/v1");
    EXPECT_EQ(e.approved_base_urls[1], Endpoints::compiled().approved_base_urls[1]) << "the second keeps its value";
    EXPECT_EQ(e.retired_base_urls, Endpoints::compiled().retired_base_urls);
    EXPECT_EQ(e.connect_to, (std::vector<std::string>{"api.pellory.com:443:127.0.0.1:9", "b:443:127.0.0.1:10"}));
    EXPECT_EQ(e.extra_ca_file, std::filesystem::path("/tmp/ca.pem"));
#else
    EXPECT_EQ(e.service_origin, Endpoints::compiled().service_origin);
    EXPECT_TRUE(e.connect_to.empty());
#endif
}

TEST_F(SeamsTest, DevToolDirIsSearchedFirstByBaseName) {
    testsupport::TempDir dir;
    auto fake = dir.path() / "lipo";
    testsupport::write_file(fake, "#!/bin/sh\n");
    ::chmod(fake.c_str(), 0755);
    testsupport::write_file(dir.path() / "ps", "not executable");
    platform::env::set("TESSALO_DEV_TOOL_DIR", dir.path().string());
    platform::env::set("TESSALO_DEV_APPLICATIONS_ROOTS", "/x/Applications::/y/Applications");
    auto tools = Tools::current();
#ifdef TESSALO_DEV_HOOKS
    EXPECT_EQ(tools.find(Tool::lipo), fake);
    EXPECT_EQ(tools.applications_roots(),
              (std::vector<std::filesystem::path>{"/x/Applications", "/y/Applications"}));
#endif
    EXPECT_EQ(tools.path(Tool::sh), std::filesystem::path("/bin/sh"));
    EXPECT_NE(tools.path(Tool::ps), dir.path() / "ps") << "a file that cannot run is not a tool";
}

TEST_F(SeamsTest, ToolsFoundByNameUsePathAndOthersNever) {
    testsupport::TempDir dir;
    for (const char* name : {"zed", "hdiutil"}) {
        testsupport::write_file(dir.path() / name, "#!/bin/sh\n");
        ::chmod((dir.path() / name).c_str(), 0755);
    }
    auto saved = platform::env::get("PATH");
    platform::env::set("PATH", "/nonexistent:" + dir.path().string());
    auto tools = Tools::compiled();
    EXPECT_EQ(tools.find(Tool::zed), dir.path() / "zed");
    EXPECT_EQ(tools.find(Tool::hdiutil), std::nullopt) << "hdiutil only ever runs from its absolute path";
    EXPECT_EQ(tools.path(Tool::hdiutil), std::filesystem::path("/usr/bin/hdiutil"));
    if (saved) platform::env::set("PATH", *saved);
}

TEST_F(SeamsTest, OverrideReplacesTimings) {
    platform::Timings fast;
    fast.activation_timeout = std::chrono::milliseconds(50);
    Tools::set_override(Tools::compiled().set_timings(fast));
    EXPECT_EQ(Tools::current().timings().activation_timeout, std::chrono::milliseconds(50));
    Tools::set_override(std::nullopt);
    EXPECT_EQ(Tools::current().timings().activation_timeout, std::chrono::milliseconds(15000));
}

TEST(PlatformFs, LinksAreSeenAsLinks) {
    testsupport::TempDir dir;
    testsupport::write_file(dir.path() / "file", "content");
    std::filesystem::create_symlink(dir.path() / "file", dir.path() / "link");
    std::filesystem::create_symlink(dir.path() / "missing", dir.path() / "dangling");
    using K = platform::fs::Kind;
    EXPECT_EQ(platform::fs::kind_of(dir.path() / "file"), K::file);
    EXPECT_EQ(platform::fs::kind_of(dir.path() / "link"), K::symlink);
    EXPECT_EQ(platform::fs::kind_of(dir.path() / "dangling"), K::symlink);
    EXPECT_EQ(platform::fs::kind_of(dir.path()), K::directory);
    EXPECT_EQ(platform::fs::kind_of(dir.path() / "nope"), K::missing);
    EXPECT_EQ(platform::fs::read_file_nofollow(dir.path() / "file"), "content");
    EXPECT_FALSE(platform::fs::read_file_nofollow(dir.path() / "link")) << "never follows the last link";
    EXPECT_FALSE(platform::fs::read_file_nofollow(dir.path())) << "a folder is not a file";
    EXPECT_FALSE(platform::fs::read_file_nofollow(dir.path() / "file", 3)) << "over the size limit";
}

}  // namespace
