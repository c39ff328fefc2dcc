#pragma once
// One small real request through a relay profile ("hi" to the protocol's endpoint), with
// one retry under "/v1" when the upstream answers 404 to a base without it.
//
// The base URL and key come from the profile's own Codex texts first (profile_fields.hpp);
// the request always says "Tessalo/RelayTest" and carries a 30-second limit.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "tessalo/base/result.hpp"
#include "tessalo/core/http_client/http_client.hpp"
#include "tessalo/core/settings/relay_profile.hpp"

namespace relay_config {

inline constexpr std::string_view k_relay_test_user_agent = "Tessalo/RelayTest";
/// The limit of each test request.
inline constexpr std::chrono::milliseconds k_relay_test_timeout{30000};
/// Prefix of the preview when only the "/v1" retry answered.
inline constexpr std::string_view k_v1_hint = "（Base URL 建议加上 /v1 前缀）";

/// What one test got back.
struct RelayProfileTestResult {
    std::string endpoint;
    std::uint16_t http_status = 0;
    std::string response_preview;
};

/// The POST of the test: bearer key, JSON body, the 30-second limit.
[[nodiscard]] http_client::Request relay_test_request(std::string url, std::string_view api_key, std::string_view body);

/// Sends the test; an answer of any status is a result, a missing value, an address Codex
/// could not use (check_relay_profile_urls) or a request that got no answer is an error
/// ("Base URL 不能为空", "API Key 不能为空", "测试模型不能为空").
[[nodiscard]] tessalo::Result<RelayProfileTestResult> test_relay_profile(const settings::RelayProfile& profile,
                                                                         std::string_view model);

}  // namespace relay_config
