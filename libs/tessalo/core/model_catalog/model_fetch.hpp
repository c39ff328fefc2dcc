#pragma once
// Asking a relay upstream for its model list: one GET to the OpenAI-style model-list
// endpoint of a base URL, answered as the distinct model ids it names.
//
// Every request carries a 30-second limit: an upstream that never answers must not hold
// the command (the shared client alone would wait 120 seconds without progress).

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tessalo/base/result.hpp"
#include "tessalo/core/http_client/http_client.hpp"
#include "tessalo/core/settings/relay_profile.hpp"

namespace model_catalog {

/// The limit of one model-list request.
inline constexpr std::chrono::milliseconds k_model_list_timeout{30000};

/// The upstream to ask: a base URL and an API key (both trimmed; the key may be empty).
struct ModelSource {
    std::string base_url;
    std::string api_key;
};

/// The ids the upstream listed (possibly none) and the failure's text, if any.
struct SourceModels {
    std::vector<std::string> ids;
    std::optional<std::string> message;
};

/// The distinct ids (never empty) and the model-list URL asked.
struct ProfileModels {
    std::vector<std::string> ids;
    std::string endpoint;
};

/// The GET sent to `url` for `source`: "Accept: application/json", the bearer key only
/// when there is one, and the 30-second limit.
[[nodiscard]] http_client::Request model_list_request(std::string url, const ModelSource& source);

/// Asks one upstream; failures come back as the message, never as an error.
[[nodiscard]] SourceModels fetch_models_from_source(const http_client::Client& client, const ModelSource& source);

/// The model list of a profile's `upstreamBaseUrl` (else `baseUrl`), `apiKey` and
/// `userAgent`; the configuration texts are not looked at.
[[nodiscard]] tessalo::Result<ProfileModels> fetch_relay_profile_model_ids(const settings::RelayProfile& profile);

}  // namespace model_catalog
