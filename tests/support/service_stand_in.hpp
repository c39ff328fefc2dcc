#pragma once
// A stand-in of the cloud service on 127.0.0.1 (ephemeral port), plain HTTP or HTTPS with
// a test CA made at start-up. Answers are scripted per path; every request is logged so a
// test can look at the bearer token, the content type and the body as sent.
//
//   testsupport::ServiceStandIn service;                       // or ServiceStandIn{{.tls = true}}
//   service.reply("/api/v1/assistant/connection", testsupport::envelope(0, data, "ok"));
//   platform::env::set("TESSALO_DEV_SERVICE_BASE", service.origin());

#include <chrono>
#include <functional>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tessalo/core/json/json.hpp"

namespace testsupport {

struct StandInOptions {
    bool tls = false;
    /// Extra DNS names on the TLS certificate (for hosts sent here through
    /// TESSALO_DEV_CONNECT_TO, e.g. "download.pellory.com").
    std::vector<std::string> dns_names;
};

/// One scripted answer.
struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    /// Held back this long before answering (released early when the stand-in stops).
    std::chrono::milliseconds delay{0};
    /// Extra headers, e.g. {"Location", "http://localhost:PORT/x"} with status 302.
    std::vector<std::pair<std::string, std::string>> headers;
    /// Streamed answers: the body goes out in chunks of this size (0: all at once)...
    std::size_t chunk_size = 0;
    /// ...with this pause before every chunk after the first...
    std::chrono::milliseconds chunk_delay{0};
    /// ...after this many bytes the server stalls (sends nothing more until the client
    /// gives up or the stand-in stops)...
    std::optional<std::size_t> stall_after;
    /// ...and this Content-Length is declared instead of the body's size.
    std::optional<std::size_t> declared_length;
    /// Streams without any Content-Length (chunked transfer encoding).
    bool no_length = false;
};

/// A logged request.
struct Request {
    std::string method;
    std::string path;
    std::multimap<std::string, std::string> headers;  ///< names in lower case
    std::string body;

    [[nodiscard]] std::optional<std::string> header(const std::string& lower_name) const;
};

/// {"code": code, "data": data, "message": message, "reason": reason} as compact text.
/// `data` absent (discarded value) leaves the member out.
[[nodiscard]] inline json::Value no_data() { return json::Value(json::Value::value_t::discarded); }
[[nodiscard]] std::string envelope(long long code, const json::Value& data, const std::string& message,
                                   const std::string& reason = "");

class ServiceStandIn {
public:
    explicit ServiceStandIn(StandInOptions options = {});
    ~ServiceStandIn();
    ServiceStandIn(const ServiceStandIn&) = delete;
    ServiceStandIn& operator=(const ServiceStandIn&) = delete;

    /// "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT".
    [[nodiscard]] std::string origin() const;
    [[nodiscard]] int port() const;
    /// The test CA's certificate (PEM), for TESSALO_DEV_CA_FILE; empty without TLS.
    [[nodiscard]] std::filesystem::path ca_file() const;

    /// Every later request to `path` (any method) gets `reply`. Unscripted paths answer 404.
    void reply(const std::string& path, Reply reply);
    /// Shorthand: 200 with a JSON body.
    void reply(const std::string& path, std::string body);
    /// Every later request to `path` is answered by `answer` (for replies that depend on
    /// the request); takes precedence over `reply`.
    void handle(const std::string& path, std::function<Reply(const Request&)> answer);

    [[nodiscard]] std::vector<Request> requests() const;
    [[nodiscard]] std::vector<Request> requests_to(const std::string& path) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace testsupport
