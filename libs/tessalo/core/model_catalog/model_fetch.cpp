#include "tessalo/core/model_catalog/model_fetch.hpp"

#include "tessalo/base/cat.hpp"
#include "tessalo/core/json/json.hpp"
#include "tessalo/core/model_catalog/model_catalog.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace model_catalog {

http_client::Request model_list_request(std::string url, const ModelSource& source) {
    auto request = http_client::Request::get(std::move(url));
    request.header("Accept", "application/json");
    if (!source.api_key.empty()) request.bearer(source.api_key);
    request.with_timeout(k_model_list_timeout);
    return request;
}

SourceModels fetch_models_from_source(const http_client::Client& client, const ModelSource& source) {
    std::string url = models_endpoint(source.base_url);
    if (url.empty()) return {{}, "Missing base URL"};
    auto response = client.send(model_list_request(url, source));
    if (!response) return {{}, response.error().message()};
    if (!response->is_success()) return {{}, tessalo::cat("HTTP ", response->status)};
    auto payload = json::parse_strict(response->body);
    if (!payload) return {{}, tessalo::cat("error decoding response body: ", payload.error().message())};
    return {unique_strings(parse_model_payload(*payload)), std::nullopt};
}

tessalo::Result<ProfileModels> fetch_relay_profile_model_ids(const settings::RelayProfile& profile) {
    std::string base_url(utf8::trim(profile.upstream_base_url));
    if (base_url.empty()) base_url = std::string(utf8::trim(profile.base_url));
    std::string api_key(utf8::trim(profile.api_key));
    if (base_url.empty()) return tessalo::fail("Base URL 不能为空");
    std::string endpoint = models_endpoint(base_url);
    auto client = http_client::proxied_client(profile.user_agent);
    if (!client) return tessalo::fail(client.error().message());
    auto models = fetch_models_from_source(*client, {base_url, api_key});
    if (models.ids.empty()) return tessalo::fail(models.message.value_or("上游没有返回可用模型"));
    return ProfileModels{std::move(models.ids), std::move(endpoint)};
}

}  // namespace model_catalog
