#include "tessalo/core/relay_config/relay_test.hpp"

#include "tessalo/base/cat.hpp"
#include "tessalo/core/json/json.hpp"
#include "tessalo/core/relay_config/profile_fields.hpp"
#include "tessalo/core/relay_config/profile_urls.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace relay_config {
namespace {

constexpr std::size_t k_preview_chars = 320;
constexpr std::size_t k_retry_preview_chars = 280;

std::string preview(const std::string& body, std::size_t chars) {
    return std::string(utf8::cut(utf8::lossy(body), chars));
}

std::uint16_t status_of(const http_client::Response& response) {
    return static_cast<std::uint16_t>(response.status);
}

}  // namespace

http_client::Request relay_test_request(std::string url, std::string_view api_key, std::string_view body) {
    auto request = http_client::Request::post(std::move(url), std::string(body), "application/json");
    request.bearer(api_key);
    request.with_timeout(k_relay_test_timeout);
    return request;
}

tessalo::Result<RelayProfileTestResult> test_relay_profile(const settings::RelayProfile& profile,
                                                           std::string_view model) {
    std::string base(utf8::trim(relay_profile_base_url(profile)));
    while (base.ends_with('/')) base.pop_back();
    if (base.empty()) return tessalo::fail("Base URL 不能为空");
    TESSALO_TRY(check_relay_profile_urls(profile));
    std::string key(utf8::trim(relay_profile_api_key(profile)));
    if (key.empty()) return tessalo::fail("API Key 不能为空");
    auto client = http_client::proxied_client(k_relay_test_user_agent);
    if (!client) return tessalo::fail(client.error().message());
    bool chat = profile.protocol == settings::RelayProtocol::chat_completions;
    std::string_view path = chat ? "/chat/completions" : "/responses";
    std::string url = tessalo::cat(base, path);
    std::string test_model(utf8::trim(model));
    if (test_model.empty()) return tessalo::fail("测试模型不能为空");
    std::string body = json::write_compact(relay_profile_test_payload(chat, test_model));

    auto first = client->send(relay_test_request(url, key, body));
    if (!first) return tessalo::fail(first.error().message());
    if (first->status == 404 && !base.ends_with("/v1")) {
        std::string retry_url = tessalo::cat(base, "/v1", path);
        auto retry = client->send(relay_test_request(retry_url, key, body));
        if (!retry) return tessalo::fail(retry.error().message());
        if (retry->status < 400) {
            return RelayProfileTestResult{retry_url, status_of(*retry),
                                          tessalo::cat(k_v1_hint, preview(retry->body, k_retry_preview_chars))};
        }
    }
    return RelayProfileTestResult{url, status_of(*first), preview(first->body, k_preview_chars)};
}

}  // namespace relay_config
