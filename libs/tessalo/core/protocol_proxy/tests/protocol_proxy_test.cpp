#include "tessalo/core/protocol_proxy/protocol_proxy.hpp"

#include <gtest/gtest.h>

#include "tessalo/core/relay_config/profile_fields.hpp"

TEST(ProtocolProxy, AddressOfThePort) {
    EXPECT_EQ(protocol_proxy::local_responses_proxy_base_url(protocol_proxy::k_local_proxy_port),
              relay_config::k_local_proxy_base_url)
        << "the profile readers and the writers must name the same address";
    EXPECT_EQ(protocol_proxy::local_responses_proxy_base_url(8080), "http://127.0.0.1:8080/v1");
}

TEST(ProtocolProxy, VersionSuffix) {
    struct Case {
        const char* url;
        bool expected;
    } cases[] = {{"https://x/v1", true}, {"v2", true}, {"https://x/V1", false}, {"https://x/version", false},
                 {"https://x/", false}, {"https://x/v", false}};
    for (const auto& c : cases) EXPECT_EQ(protocol_proxy::has_version_suffix(c.url), c.expected) << c.url;
}
