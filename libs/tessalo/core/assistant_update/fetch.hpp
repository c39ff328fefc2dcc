#pragma once
// Fetching the signed update envelope from its fixed HTTPS address.
//
// Three routes in turn, so broken proxies and flaky servers do not stop an update check:
// the caller's (proxy-aware) client, a client that uses no proxy at all, then the system
// curl. Three tries per client (waits of 250 ms and 500 ms between them), 5 seconds per
// try including the body, 60 seconds for everything. An answer from another origin, a
// client error or a body over 131072 bytes ends the fetch at once; only connection
// failures, time-outs and 5xx answers move on to the next try. The bytes are returned
// unparsed: verification is policy.hpp's job.

#include "tessalo/base/version.hpp"
#include <chrono>
#include <string>
#include <string_view>

#include "tessalo/base/result.hpp"
#include "tessalo/core/http_client/http_client.hpp"
#include "tessalo/core/url/url.hpp"

namespace assistant_update {

using tessalo::Result;

/// The manifest's path under the service's origin.
inline constexpr std::string_view MANIFEST_PATH = "/manifests/assistant/macos-arm64/stable.json";
/// User-Agent of the client that the update commands build (proxy-aware).
inline constexpr std::string_view UPDATE_USER_AGENT = "PelloryAssistant/update";
/// User-Agent of the direct (no-proxy) client.
inline constexpr std::string_view DIRECT_USER_AGENT = "Tessalo/" TESSALO_VERSION_STRING;
/// User-Agent given to curl.
inline constexpr std::string_view CURL_USER_AGENT = "Tessalo/update";

/// The manifest address: the parsed URL and the text that is requested.
struct ManifestAddress {
    url::Url url;
    std::string text;
};

/// The compiled-in manifest URL text (`platform::Endpoints::manifest_origin` + MANIFEST_PATH).
[[nodiscard]] std::string manifest_url();
/// Parses a manifest URL text; the URL reader's error unchanged on failure.
[[nodiscard]] Result<ManifestAddress> parse_manifest_url(std::string_view text);

struct FetchLimits {
    /// One GET, connecting to last body byte.
    std::chrono::milliseconds per_request{5000};
    /// The whole fetch, waits and fallbacks included.
    std::chrono::milliseconds deadline{60000};
    /// The wait after failed try i (0-based) is (i + 1) times this.
    std::chrono::milliseconds retry_step{250};
};

/// The whole fetch. Fails with "assistant update manifest URL must use HTTPS" before any
/// network activity for another scheme, and with "assistant update manifest check timed
/// out" when the deadline passes (a running curl is killed).
[[nodiscard]] Result<std::string> fetch_manifest_response(const http_client::Client& client, const ManifestAddress& address,
                                                          const FetchLimits& limits = {});

/// The three phases without the HTTPS check, each GET limited to `limits.per_request`.
[[nodiscard]] Result<std::string> fetch_manifest_response_inner(const http_client::Client& client,
                                                                const ManifestAddress& address,
                                                                const FetchLimits& limits = {});

/// "500 Internal Server Error", or the code and "<unknown status code>".
[[nodiscard]] std::string status_with_reason(long status);

}  // namespace assistant_update
