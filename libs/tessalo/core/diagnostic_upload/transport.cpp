// The batch upload of a queue file and the endpoint check.

#include <algorithm>
#include <unordered_set>

#include "tessalo/base/cat.hpp"
#include "tessalo/core/diagnostic_upload/diagnostic_upload.hpp"
#include "tessalo/core/json/record_reader.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace diagnostic_upload {

namespace fs = std::filesystem;
using tessalo::Error;
using tessalo::fail;
using namespace std::chrono_literals;

namespace {

constexpr auto kConnectTimeout = 10s;
constexpr auto kReadTimeout = 15s;
constexpr auto kTotalTimeout = 30s;

std::string_view reason_phrase(long status) {
    switch (status) {
        case 100: return "Continue";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 204: return "No Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 413: return "Payload Too Large";
        case 415: return "Unsupported Media Type";
        case 422: return "Unprocessable Entity";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        default: return "";
    }
}

struct Receipt {
    std::uint64_t accepted = 0;
};

Result<Receipt> parse_receipt(std::string_view body) {
    static const json::RecordReader<Receipt> reader("Receipt", json::request_rules,
                                                    {json::required("accepted", &Receipt::accepted)});
    auto parsed = TESSALO_TRY(json::parse_strict(body));
    if (!parsed.is_object()) return std::unexpected(json::invalid_type(parsed, "struct Receipt"));
    return reader.read(parsed);
}

/// The time a request may take: its own limit, cut to what the caller's deadline leaves.
std::optional<std::chrono::milliseconds> request_limit(Deadline deadline) {
    std::chrono::milliseconds limit = kTotalTimeout;
    if (deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
        if (left <= 0ms) return std::nullopt;
        limit = std::min(limit, left);
    }
    return limit;
}

std::string url_text(const url::Url& u) {
    std::string out = u.scheme + "://";
    if (u.host) out += *u.host;
    if (u.port) out += ":" + std::to_string(*u.port);
    out += u.path;
    return out;
}

}  // namespace

Result<url::Url> validate_endpoint(std::string_view endpoint) {
    auto parsed = url::parse(endpoint);
    if (!parsed) return std::unexpected(std::move(parsed.error()).context("parse diagnostic endpoint"));
    if (parsed->scheme != "https") return fail("diagnostic endpoint must use HTTPS");
    if (!parsed->host || parsed->host->empty()) return fail("diagnostic endpoint host is missing");
    if (!parsed->username.empty() || parsed->password) return fail("diagnostic endpoint must not contain credentials");
    if (parsed->query || parsed->fragment) return fail("diagnostic endpoint must not contain query or fragment");
    return std::move(*parsed);
}

Result<http_client::Client> upload_client() {
    http_client::ClientOptions options;
    options.follow_redirects = false;
    options.max_redirects = 0;
    return http_client::Client::create(std::move(options));
}

static http_client::Request timed_request(http_client::Request request, std::chrono::milliseconds limit) {
    request.connect_timeout = std::min<std::chrono::milliseconds>(kConnectTimeout, limit);
    request.stall_timeout = kReadTimeout;
    request.timeout = limit;
    return request;
}

Result<FlushOutcome> flush_queue(std::string_view endpoint, const fs::path& queue_path, std::string_view token,
                                 Deadline deadline) {
    auto url = TESSALO_TRY(validate_endpoint(endpoint));
    auto client = TESSALO_TRY(upload_client());
    return flush_queue_with_client(client, url, queue_path, token, deadline);
}

Result<FlushOutcome> flush_queue_with_client(const http_client::Client& client, const url::Url& endpoint,
                                             const fs::path& queue_path, std::string_view token, Deadline deadline) {
    if (utf8::is_blank(token)) return fail("diagnostic device token is missing");
    auto queue = TESSALO_TRY(load_queue(queue_path));
    std::vector<DiagnosticUploadEvent> batch(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(
                                                                              std::min(queue.size(), BATCH_SIZE)));
    if (batch.empty()) return FlushOutcome{};

    auto limit = request_limit(deadline);
    if (!limit) return std::unexpected(Error("operation timed out").context("send diagnostic events"));
    json::Value body = {{"events", to_json(batch)}};
    auto request = timed_request(http_client::Request::post_json(url_text(endpoint), body), *limit);
    request.bearer(token);
    auto answer = client.send(request);
    if (!answer) {
        // Past the answer's head the failure belongs to the receipt.
        return std::unexpected(std::move(answer.error()).context("send diagnostic events"));
    }
    if (answer->status != 202) {
        return fail(tessalo::cat("diagnostic endpoint returned ", answer->status, " ", reason_phrase(answer->status)));
    }
    auto receipt = parse_receipt(answer->body);
    if (!receipt) return std::unexpected(std::move(receipt.error()).context("read diagnostic upload receipt"));
    if (receipt->accepted > batch.size()) return fail("invalid diagnostic upload receipt");

    // The receipt's count leaves the queue, oldest first; events appended meanwhile stay.
    std::unordered_set<std::string> delivered;
    for (std::size_t i = 0; i < receipt->accepted; ++i) delivered.insert(batch[i].event_id);
    {
        auto held = TESSALO_TRY(QUEUE_LOCK.lock());
        auto current = TESSALO_TRY(load_queue(queue_path));
        std::erase_if(current, [&](const DiagnosticUploadEvent& e) { return delivered.contains(e.event_id); });
        TESSALO_TRY(write_json_atomic(queue_path, current));
    }
    return FlushOutcome{batch.size(), static_cast<std::size_t>(receipt->accepted)};
}

}  // namespace diagnostic_upload
