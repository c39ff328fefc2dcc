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

TEST(Url, HttpUrlWithHost) {
    for (const char* good : {"http://relay.example.test:8080", "https://relay.example.test/v1", "http://[::1]:8080/v1",
                             "http://127.0.0.1:57321/v1", "https://relay.example.test/", "HTTPS://Relay.Example.Test/v1",
                             "https://user@relay.example.test/openai/v1?x=1"})
        EXPECT_TRUE(url::is_http_url_with_host(good)) << good;
    for (const char* bad : {"", "relay.example.test", "not a url at all", "ftp://relay.example.test", "http://", "https:///",
                            "http://:8080/v1", "http://relay.example.test:99999", "http:relay.example.test",
                            "mailto:someone@relay.example.test", "http://relay example.test/v1",
                            "http://relay.example.test/v 1", " http://relay.example.test", "http://relay.example.test/v1\n",
                            "http://relay\x01.example.test", "http://relay.example.test/\x7f",
                            "http://relay.example.test/\xE3\x80\x80", "http://relay.example.test/\xff"})
        EXPECT_FALSE(url::is_http_url_with_host(bad))
            << "Codex cannot be pointed at this (no http(s) scheme written out, no host, white space or a control "
               "character): "
            << bad;
}
