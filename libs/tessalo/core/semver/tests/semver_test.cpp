#include "tessalo/core/semver/semver.hpp"

#include <gtest/gtest.h>

TEST(Semver, ParseAndCanonicalText) {
    for (const char* ok : {"0.0.0", "1.2.3", "1.2.3-alpha.1", "1.2.3+build.007", "1.2.3-rc-1+x"})
        EXPECT_EQ(semver::parse(ok)->to_string(), ok);
    for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+", "1.2.3-a..b",
                            " 1.2.3", "1.2.3 ", "v1.2.3", "1.2.x", "99999999999999999999.0.0"})
        EXPECT_FALSE(semver::parse(bad)) << bad;
}

TEST(Semver, Precedence) {
    const char* ascending[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                               "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.1.0", "2.0.0"};
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        auto a = *semver::parse(ascending[i]);
        auto b = *semver::parse(ascending[i + 1]);
        EXPECT_TRUE(semver::compare(a, b) < 0) << ascending[i] << " < " << ascending[i + 1];
    }
    EXPECT_TRUE(semver::compare(*semver::parse("1.0.0+a"), *semver::parse("1.0.0+b")) == 0) << "build is ignored";
}
