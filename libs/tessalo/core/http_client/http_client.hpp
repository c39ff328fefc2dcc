#pragma once
// The shared HTTP client (libcurl underneath, kept out of this header).
//
// - Proxies come from the environment snapshot (ALL_PROXY, HTTP_PROXY, HTTPS_PROXY,
//   NO_PROXY, upper case first, then lower case) and are set on every request
//   explicitly, so libcurl never reads the process environment on its own.
// - Redirects are followed by this client, at most 10; Authorization, Cookie and
//   Proxy-Authorization never go to another host, scheme or port; 301/302/303 turn a
//   POST into a GET without body, 307/308 repeat the request as it was. A call to the
//   cloud service's own origins never follows a redirect to another origin (nor HTTPS to
//   HTTP): it fails instead, so no answer of the service comes from elsewhere.
// - Every request has a time limit (the request's own, else the client's default); with
//   neither, a transfer that moves no byte for 120 seconds (or the request's own stall
//   limit) ends as a time-out.
// - Nothing here logs a header or a body.
// - Dev builds only: TESSALO_DEV_CA_FILE adds a trusted CA, TESSALO_DEV_CONNECT_TO
//   redirects connections (through platform::Endpoints).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessalo/base/result.hpp"
#include "tessalo/base/version.hpp"
#include "tessalo/core/json/json.hpp"

namespace http_client {

/// "Tessalo/<version>": the User-Agent when the caller's text is blank.
inline constexpr std::string_view DEFAULT_USER_AGENT = "Tessalo/" TESSALO_VERSION_STRING;
inline constexpr int MAX_REDIRECTS = 10;

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Response;

struct Request {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::string body;
    /// The whole exchange, redirects included; none uses the client's default.
    std::optional<std::chrono::milliseconds> timeout;
    /// Time to establish a connection; none means 30 seconds.
    std::optional<std::chrono::milliseconds> connect_timeout;
    /// Largest body kept; a larger one fails the request (kind too_large).
    std::size_t max_body_bytes = 64u << 20;
    /// When set, body bytes go here instead of into `Response::body`; returning false
    /// aborts the transfer (kind aborted). Each redirect hop's body is skipped.
    std::function<bool(std::string_view chunk)> on_body;
    /// Download progress: bytes received so far and the total (0 when unknown). Also called
    /// about once a second while nothing arrives, so a caller can stop a stalled transfer:
    /// returning false aborts it (kind aborted).
    std::function<bool(std::uint64_t received, std::uint64_t total)> on_progress;
    /// Called once when the final response's status line and headers have arrived (redirects
    /// already followed), before any of its body: `head.body` is empty and `head.url` is the
    /// final URL. Returning false aborts the transfer (kind aborted) before any body byte
    /// reaches `on_body`.
    std::function<bool(const Response& head)> on_response;
    /// A transfer that receives no byte for this long ends as a time-out (checked about
    /// once a second). None: 120 seconds when the request has no time limit at all.
    std::optional<std::chrono::milliseconds> stall_timeout;

    [[nodiscard]] static Request get(std::string url);
    [[nodiscard]] static Request post(std::string url, std::string body, std::string content_type);
    /// POST with a compact JSON body and "Content-Type: application/json".
    [[nodiscard]] static Request post_json(std::string url, const json::Value& body);

    /// Adds a header (kept in order; a later one of the same name is sent too).
    Request& header(std::string name, std::string value);
    /// "Authorization: Bearer <token>".
    Request& bearer(std::string_view token);
    Request& with_timeout(std::chrono::milliseconds limit);
};

struct Response {
    long status = 0;
    /// Headers of the final response, names as the server wrote them.
    Headers headers;
    std::string body;
    /// The URL that answered last (after redirects).
    std::string url;

    /// The first header called `name` (case-insensitive).
    [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
    /// The Content-Type header, or "".
    [[nodiscard]] std::string content_type() const;
    [[nodiscard]] bool is_success() const { return status >= 200 && status < 300; }
};

/// The kinds a failed transfer carries (a few failures carry none).
using ErrorKind = tessalo::ErrorKind;

struct ClientOptions {
    std::string user_agent{DEFAULT_USER_AGENT};
    /// False: never use a proxy, whatever the environment says.
    bool use_proxy = true;
    int max_redirects = MAX_REDIRECTS;
    /// False: a redirect answer is returned as it is, never followed.
    bool follow_redirects = true;
    /// True: a redirect to another origin (scheme, host or port; HTTPS to HTTP included)
    /// ends the call with kind `redirect`. Always in force for requests that start at one of
    /// the cloud service's origins (`platform::Endpoints`).
    bool same_origin_redirects_only = false;
    /// Limit for requests that set none. None: no client-wide limit (callers set their own).
    std::optional<std::chrono::milliseconds> default_timeout;
    /// Headers sent with every request, before the request's own.
    Headers default_headers;
};

class Client {
public:
    /// Builds a client; fails when the User-Agent is not a valid header value.
    [[nodiscard]] static tessalo::Result<Client> create(ClientOptions options);

    /// Sends a request; any answered status (4xx and 5xx too) is a Response. A failure's text
    /// names the URL and the cause; its kind (`invalid_request`, `connect`, `tls`, `timeout`,
    /// `too_large`, `redirect`, `aborted`) is set where one applies.
    [[nodiscard]] tessalo::Result<Response> send(const Request& request) const;

    [[nodiscard]] const ClientOptions& options() const;

    Client(const Client&) = default;
    Client& operator=(const Client&) = default;
    Client(Client&&) noexcept = default;
    Client& operator=(Client&&) noexcept = default;
    ~Client();

private:
    struct Impl;
    explicit Client(std::shared_ptr<const Impl> impl);
    std::shared_ptr<const Impl> m_impl;
};

/// The client with proxy support and `user_agent` (trimmed; blank gives `DEFAULT_USER_AGENT`).
[[nodiscard]] tessalo::Result<Client> proxied_client(std::string_view user_agent);
/// The same without any proxy.
[[nodiscard]] tessalo::Result<Client> no_proxy_client(std::string_view user_agent);

namespace detail {
/// The proxy for `url` under the environment snapshot ("" for none), and the no-proxy list.
struct ProxyChoice {
    std::string proxy;
    std::string no_proxy;
};
[[nodiscard]] ProxyChoice proxy_for(std::string_view url);
}  // namespace detail

}  // namespace http_client
