#include "tessalo/core/assistant_update/fetch.hpp"

#include <csignal>
#include <cstring>
#include <optional>
#include <thread>

#include "tessalo/core/assistant_update/manifest.hpp"
#include "tessalo/base/cat.hpp"
#include "tessalo/base/os_error.hpp"
#include "tessalo/platform/endpoints.hpp"
#include "tessalo/platform/process.hpp"
#include "tessalo/platform/tools.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace assistant_update {
namespace {

using tessalo::cat;
using tessalo::Error;
using tessalo::fail;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::string_view kTimedOut = "assistant update manifest check timed out";

struct Origin {
    std::string scheme, host;
    std::uint16_t port = 0;
    friend bool operator==(const Origin&, const Origin&) = default;
};

Origin origin_of(const url::Url& u) {
    return {u.scheme, u.host.value_or(""), u.port.value_or(url::default_port(u.scheme).value_or(0))};
}

/// What one phase step produced: a final answer, or a failed try (the next one may follow).
struct Attempt {
    bool final = false;
    Result<std::string> result = fail("no try made");
};

Attempt final_answer(Result<std::string> r) { return Attempt{true, std::move(r)}; }
Attempt failed_try(std::string text) { return Attempt{false, fail(std::move(text))}; }

milliseconds left(Clock::time_point deadline) {
    return std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
}

Attempt one_try(const http_client::Client& client, const ManifestAddress& address, milliseconds per_request,
                Clock::time_point deadline) {
    const milliseconds remaining = left(deadline);
    if (remaining.count() <= 0) return failed_try(std::string(kTimedOut));
    const Origin expected = origin_of(address.url);

    std::optional<long> status;
    bool other_origin = false;
    bool too_large = false;
    std::string body;
    auto request = http_client::Request::get(address.text).with_timeout(std::min(per_request, remaining));
    request.on_response = [&](const http_client::Response& head) {
        status = head.status;
        auto final_url = url::parse(head.url);
        other_origin = !final_url || origin_of(*final_url) != expected;
        // Only a response that may become the answer is read.
        return !(head.status >= 500 && head.status <= 599) && !other_origin && !(head.status >= 400 && head.status <= 499);
    };
    request.on_body = [&](std::string_view chunk) {
        if (body.size() + chunk.size() > MAX_ENVELOPE_BYTES) {
            too_large = true;
            return false;
        }
        body.append(chunk);
        return true;
    };
    auto response = client.send(request);
    if (!status) {
        // No response at all: connection, proxy, TLS, redirects or the time limit.
        return failed_try(response ? std::string("no response") : response.error().message());
    }
    if (*status >= 500 && *status <= 599)
        return failed_try(cat("assistant update manifest returned HTTP ", status_with_reason(*status)));
    if (other_origin) return final_answer(fail("assistant update manifest redirected to an unapproved origin"));
    if (*status >= 400 && *status <= 499) return final_answer(fail("assistant update manifest request failed"));
    if (too_large) return final_answer(fail("assistant update manifest response is too large"));
    if (!response) return final_answer(fail(std::move(response.error()).context("read assistant update manifest response")));
    return final_answer(std::move(body));
}

/// Up to three tries on one client; a final answer ends the whole fetch.
Attempt phase(const http_client::Client& client, const ManifestAddress& address, const FetchLimits& limits,
              Clock::time_point deadline) {
    Attempt last;
    for (int i = 0; i < 3; ++i) {
        last = one_try(client, address, limits.per_request, deadline);
        if (last.final) return last;
        if (left(deadline).count() <= 0) return final_answer(fail(Error("deadline has elapsed").context(std::string(kTimedOut))));
        if (i < 2) std::this_thread::sleep_for(std::min(limits.retry_step * (i + 1), std::max(left(deadline), milliseconds(0))));
    }
    return last;
}

std::string signal_text(int sig) {
    const char* abbrev = sigabbrev_np(sig);
    return abbrev ? cat(sig, " (SIG", abbrev, ")") : cat(sig);
}

Result<std::string> curl_phase(const ManifestAddress& address, Clock::time_point deadline) {
    const milliseconds remaining = left(deadline);
    if (remaining.count() <= 0) return fail(Error("deadline has elapsed").context(std::string(kTimedOut)));
    const auto program = platform::Tools::current().find(platform::Tool::curl);
    if (!program) return fail(tessalo::os_error("run macOS curl fallback for assistant update manifest", ENOENT));
    platform::process::Options options;
    options.deadline = remaining;
    options.output_cap = MAX_ENVELOPE_BYTES + 1;
    const std::vector<std::string> args{"--fail",     "--silent",   "--show-error", "--location", "--max-redirs",
                                        "0",          "--max-time", "20",           "--proto",    "=https",
                                        "--tlsv1.2",  "--user-agent", std::string(CURL_USER_AGENT), address.text};
    auto out = platform::process::run(*program, args, options);
    if (!out) return fail(std::move(out.error()).context("run macOS curl fallback for assistant update manifest"));
    if (out->timed_out) return fail(Error("deadline has elapsed").context(std::string(kTimedOut)));
    if (!out->success()) {
        std::string status = out->term_signal != 0 ? cat("signal: ", signal_text(out->term_signal))
                                                   : cat("exit status: ", out->exit_code);
        return fail(cat("macOS curl fallback failed with ", status, ": ", utf8::trim(utf8::lossy(out->err))));
    }
    if (out->out_truncated || out->out.size() > MAX_ENVELOPE_BYTES)
        return fail("assistant update manifest response is too large");
    return std::move(out->out);
}

Result<std::string> run_phases(const http_client::Client& client, const ManifestAddress& address,
                               const FetchLimits& limits, Clock::time_point deadline) {
    auto a = phase(client, address, limits, deadline);
    if (a.final) return std::move(a.result);
    auto direct = http_client::no_proxy_client(DIRECT_USER_AGENT);
    if (!direct) return fail(std::move(direct.error()).context("build direct assistant update client"));
    auto b = phase(*direct, address, limits, deadline);
    if (b.final) return std::move(b.result);
    return curl_phase(address, deadline);
}

}  // namespace

std::string status_with_reason(long status) {
    const char* reason = nullptr;
    switch (status) {
        case 500: reason = "Internal Server Error"; break;
        case 501: reason = "Not Implemented"; break;
        case 502: reason = "Bad Gateway"; break;
        case 503: reason = "Service Unavailable"; break;
        case 504: reason = "Gateway Timeout"; break;
        case 505: reason = "HTTP Version Not Supported"; break;
        case 506: reason = "Variant Also Negotiates"; break;
        case 507: reason = "Insufficient Storage"; break;
        case 508: reason = "Loop Detected"; break;
        case 510: reason = "Not Extended"; break;
        case 511: reason = "Network Authentication Required"; break;
        default: break;
    }
    return cat(status, " ", reason ? reason : "<unknown status code>");
}

std::string manifest_url() { return platform::Endpoints::current().manifest_origin + std::string(MANIFEST_PATH); }

Result<ManifestAddress> parse_manifest_url(std::string_view text) {
    auto parsed = url::parse(text);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    return ManifestAddress{std::move(*parsed), std::string(text)};
}

Result<std::string> fetch_manifest_response_inner(const http_client::Client& client, const ManifestAddress& address,
                                                  const FetchLimits& limits) {
    return run_phases(client, address, limits, Clock::now() + limits.deadline);
}

Result<std::string> fetch_manifest_response(const http_client::Client& client, const ManifestAddress& address,
                                            const FetchLimits& limits) {
    if (address.url.scheme != "https") return fail("assistant update manifest URL must use HTTPS");
    return fetch_manifest_response_inner(client, address, limits);
}

}  // namespace assistant_update
