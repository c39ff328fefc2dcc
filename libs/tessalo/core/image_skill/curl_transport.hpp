#pragma once
// Every HTTP request of the image-skill command mode goes through the system's curl
// program, handed its whole request as a configuration text on standard input: the URL,
// the bearer key and the body never stand on a command line or in the process list.
//
// The configuration pins curl down (HTTPS only, no redirects, a connect time-out, a total
// time limit, a size limit); around each call this side keeps its own watchdog and its
// own output limit, and reports only whether the exchange succeeded and the body.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "tessalo/base/result.hpp"
#include "tessalo/core/json/json.hpp"

namespace image_skill::runtime {

/// Largest body a reply may carry (32 MiB).
inline constexpr std::size_t k_http_max_body = 33554432;
/// Bytes of curl's output read at most: the body, a line feed and the three-digit status.
inline constexpr std::size_t k_http_max_output = k_http_max_body + 5;
/// How long one curl run may take, counted from its start.
inline constexpr std::chrono::milliseconds k_curl_watchdog{375000};

struct HttpReply {
    /// What curl wrote, without the status trailer.
    std::string body;
    /// The configuration reached curl whole, curl exited with 0, the status trailer was
    /// there and is 2xx, and the output stayed below the limit.
    bool success = false;
};

/// The transport: a request without a body is a GET, with a body a POST of its compact JSON.
class Http {
public:
    virtual ~Http() = default;
    /// A reply without the success flag is not an error: the caller decides what it means.
    [[nodiscard]] virtual tessalo::Result<HttpReply> request(std::string_view url,
                                                             const std::optional<std::string>& bearer_key,
                                                             const std::optional<json::Value>& body) = 0;
};

/// Runs the curl of `platform::Tools` ("/usr/bin/curl") as "-q --config -" per request.
class SystemCurl final : public Http {
public:
    explicit SystemCurl(std::chrono::milliseconds watchdog = k_curl_watchdog) : m_watchdog(watchdog) {}
    [[nodiscard]] tessalo::Result<HttpReply> request(std::string_view url, const std::optional<std::string>& bearer_key,
                                                     const std::optional<json::Value>& body) override;

private:
    std::chrono::milliseconds m_watchdog;
};

/// `text` in double quotes for a curl configuration line, backslashes and quotation marks
/// escaped; "HTTP 参数无效" when it holds a character below U+0020 or in U+007F..U+009F.
[[nodiscard]] tessalo::Result<std::string> quoted(std::string_view text);

/// The configuration text of one request, one line per setting. Dev builds add the test
/// CA (`cacert`) and the connect-to entries of `platform::Endpoints` at the end.
[[nodiscard]] tessalo::Result<std::string> curl_config(std::string_view url, const std::optional<std::string>& bearer_key,
                                                       const std::optional<json::Value>& body);

/// Splits curl's output into the body and the status trailer ("\n" and three digits).
/// Answers the reply with `success` set only when `completed` (the configuration was
/// written, curl exited with 0 and the output stayed below the limit) and the status is 2xx.
[[nodiscard]] tessalo::Result<HttpReply> split_output(std::string output, bool completed);

}  // namespace image_skill::runtime
