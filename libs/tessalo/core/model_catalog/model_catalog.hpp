#pragma once
// Model lists of relay upstreams: the model-list endpoint of a base URL, a form of a URL
// that is safe to show, model ids read from the payload shapes upstreams answer with,
// and the status members of a source that failed. None of these fails.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessalo/core/json/json.hpp"

namespace model_catalog {

/// The model-list URL of a base URL; empty when the base URL reduces to nothing.
[[nodiscard]] std::string models_endpoint(std::string_view base_url);

/// The URL without user information, query and fragment.
[[nodiscard]] std::string safe_url_for_status(std::string_view url);

/// Model ids found in a list payload ({"data": [...]}, {"models": [...]}, [...], ...).
[[nodiscard]] std::vector<std::string> parse_model_payload(const json::Value& payload);

/// Trimmed, non-empty, first occurrence of each id kept, order preserved.
[[nodiscard]] std::vector<std::string> unique_strings(const std::vector<std::string>& models);

/// {"status", "endpoint", "message"} in that order.
[[nodiscard]] json::Value responses_api_status(std::string_view status, std::string_view endpoint,
                                               std::string_view message);

/// Marks a source status record as failed; answers the empty model list with it.
[[nodiscard]] std::pair<std::vector<std::string>, json::Value> failed_source(json::Value record,
                                                                             std::string_view message);

/// True when the last "/"-separated segment is "v" followed by an ASCII digit ("v1", "v4beta").
[[nodiscard]] bool has_version_suffix(std::string_view url);

}  // namespace model_catalog
