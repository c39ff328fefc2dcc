// The error sanitiser: what may leave the machine.

#include <gtest/gtest.h>

#include "tessalo/core/diagnostic_upload/diagnostic_upload.hpp"

namespace {

using diagnostic_upload::sanitize_error;

TEST(SanitizeError, Cases) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {" \t\n ", ""},
        {"first line\r\nsecond line", "first line second line"},
        {"Authorization: Bearer abc.def.ghi", "[REDACTED]"},
        {"authorization: Basic dXNlcjpwYXNz", "[REDACTED]"},
        {"Authorization: Digest nonce123", "[REDACTED] nonce123"},
        {"TOKEN=abc123", "[REDACTED]"},
        {"token=abc&user=me", "[REDACTED]&user=me"},
        {"token= ;next", "[REDACTED];next"},
        {"failed token=", "failed [REDACTED]"},
        {"access_token=xyz", "access_[REDACTED]"},
        {R"({"token": "a b c", "user": "me"})", R"({[REDACTED], "user": "me"})"},
        {R"(apikey='it\'s' tail)", "[REDACTED] tail"},
        {"open /tmp/log.txt failed", "open [LOCAL_PATH] failed"},
        {R"(cannot read (C:\Users\me))", "cannot read [LOCAL_PATH]"},
        {"key sk_live_1 and sk-abc", "key [REDACTED] and [REDACTED]"},
        {"C: sk ~/notes", "C: sk ~/notes"},
        {"get https://h.example/a?x=1 done", "get [URL] done"},
        {"get https://h.example/a done", "get https://h.example/a done"},
        {"get HTTPS://h.example/a?x=1", "get HTTPS://h.example/a?x=1"},
        // Passwords, secrets, cookies and URL user information go too.
        {"login password=hunter2 failed", "login [REDACTED] failed"},
        {R"({"password": "p w", "secret": "s"})", "{[REDACTED], [REDACTED]}"},
        {"client_secret=abc", "client_[REDACTED]"},
        {"Cookie: sid=abc; csrf=def rejected", "[REDACTED] rejected"},
        {"fetch https://user:pass@h.example/x failed", "fetch https://[REDACTED]@h.example/x failed"},
        {"fetch (https://user@h.example) failed", "fetch (https://[REDACTED]@h.example) failed"},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize_error(c.in), c.out) << c.in;
}

TEST(SanitizeError, KeepsTheFirst2000Characters) {
    std::string text;
    for (int i = 0; i < 2500; ++i) text += "汉";
    auto out = sanitize_error(text);
    EXPECT_EQ(out.size(), 2000u * 3);
}

TEST(SanitizeError, AFixtureSecretNeverSurvives) {
    const std::string secret = "s3cr3t-Fixture-Value-0042";
    const std::string texts[] = {
        "Authorization: Bearer " + secret,
        "token=" + secret,
        "https://me:" + secret + "@host.example/path",
        "https://host.example/path?key=" + secret,
        "password: " + secret,
        "Set-Cookie: session=" + secret + "; Path=/",
        R"({"api_key":")" + secret + R"("})",
    };
    for (const auto& t : texts) EXPECT_EQ(sanitize_error(t).find(secret), std::string::npos) << t;
}

}  // namespace
