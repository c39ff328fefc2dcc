#include "tessalo/core/url/url.hpp"

#include <gtest/gtest.h>

TEST(Url, Components) {
    auto u = url::parse("HTTPS://User:Pw@Api.Example.COM:443/v1/x?q=1#f");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->scheme, "https");
    EXPECT_EQ(u->username, "User");
    EXPECT_EQ(u->password, "Pw");
    EXPECT_EQ(u->host, "api.example.com");
    EXPECT_FALSE(u->port) << "the default port is dropped";
    EXPECT_EQ(u->path, "/v1/x");
    EXPECT_EQ(u->query, "q=1");
    EXPECT_EQ(u->fragment, "f");

    auto bare = url::parse("http://127.0.0.1:8080");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->port, 8080);
    EXPECT_EQ(bare->path, "/");
    EXPECT_FALSE(bare->query);

    EXPECT_EQ(url::parse("http://h/?")->query, "") << "an empty query is still present";
    EXPECT_EQ(url::parse("http://[::1]:9/x")->host, "[::1]");
    EXPECT_EQ(url::parse("mailto:someone")->host, std::nullopt);
    for (const char* bad : {"", "relative/path", "http://", "https://:80/x", "http://h:99999/", "http://h:8a/", "1http://h"})
        EXPECT_FALSE(url::parse(bad)) << bad;
}
