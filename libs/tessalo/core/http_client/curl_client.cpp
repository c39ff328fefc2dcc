// The libcurl backend of http_client.
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "tessalo/base/cat.hpp"
#include "tessalo/base/checked_read.hpp"
#include "tessalo/core/http_client/http_client.hpp"
#include "tessalo/platform/endpoints.hpp"
#include "tessalo/platform/env.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace http_client {
namespace {

using Clock = std::chrono::steady_clock;

/// Far beyond any CA bundle (the system's holds about 200 KB).
constexpr std::size_t k_ca_file_limit = 16u << 20;

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool iequals(std::string_view a, std::string_view b) { return lower(a) == lower(b); }

bool valid_header_value(std::string_view v) {
    return std::ranges::none_of(v, [](char c) {
        auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && u != '\t') || u == 0x7F;
    });
}

bool valid_token(std::string_view t) {
    if (t.empty()) return false;
    return std::ranges::all_of(t, [](char c) {
        auto u = static_cast<unsigned char>(c);
        return std::isalnum(u) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    });
}

std::string first_env(std::initializer_list<const char*> names) {
    for (const char* n : names) {
        if (auto v = platform::env::get(n); v && !v->empty()) return *v;
    }
    return {};
}

struct CurlEasy {
    CURL* h = curl_easy_init();
    ~CurlEasy() {
        if (h) curl_easy_cleanup(h);
    }
};

struct SList {
    curl_slist* list = nullptr;
    ~SList() { curl_slist_free_all(list); }
    bool add(const std::string& s) {
        auto* n = curl_slist_append(list, s.c_str());
        if (!n) return false;
        list = n;
        return true;
    }
};

struct UrlParts {
    std::string scheme, host, port, full;
};

bool same_origin_as(const UrlParts& a, const UrlParts& b) {
    return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

std::optional<UrlParts> parse_url(const std::string& url, const std::string* base);

/// True when `origin` is one of the cloud service's origins (API, manifests, diagnostics,
/// static documents, approved base URLs).
bool is_service_origin(const UrlParts& origin) {
    const auto endpoints = platform::Endpoints::current();
    std::vector<std::string> urls{endpoints.service_origin, endpoints.manifest_origin, endpoints.diagnostics_origin,
                                  endpoints.static_origin};
    urls.insert(urls.end(), endpoints.approved_base_urls.begin(), endpoints.approved_base_urls.end());
    for (const auto& url : urls) {
        if (url.empty()) continue;
        auto parts = parse_url(url, nullptr);
        if (parts && same_origin_as(*parts, origin)) return true;
    }
    return false;
}

// Parses `url` (relative to `base` when given) with libcurl's URL parser.
std::optional<UrlParts> parse_url(const std::string& url, const std::string* base) {
    CURLU* u = curl_url();
    if (!u) return std::nullopt;
    std::optional<UrlParts> out;
    bool ok = true;
    if (base) ok = curl_url_set(u, CURLUPART_URL, base->c_str(), 0) == CURLUE_OK;
    if (ok) ok = curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
    if (ok) {
        UrlParts p;
        auto get = [&](CURLUPart part, std::string& dst, unsigned flags) {
            char* s = nullptr;
            if (curl_url_get(u, part, &s, flags) != CURLUE_OK) return false;
            dst = s;
            curl_free(s);
            return true;
        };
        if (get(CURLUPART_SCHEME, p.scheme, 0) && get(CURLUPART_HOST, p.host, 0) &&
            get(CURLUPART_PORT, p.port, CURLU_DEFAULT_PORT) && get(CURLUPART_URL, p.full, 0)) {
            p.scheme = lower(p.scheme);
            p.host = lower(p.host);
            out = std::move(p);
        }
    }
    curl_url_cleanup(u);
    return out;
}

bool is_sensitive(std::string_view name) {
    return iequals(name, "authorization") || iequals(name, "cookie") || iequals(name, "proxy-authorization") ||
           iequals(name, "www-authenticate");
}

// State of one transfer (one hop).
struct Transfer {
    const Request* request = nullptr;
    const std::string* url = nullptr;  // the URL of this hop
    Response response;
    bool hop_is_redirect = false;  // the current response is a redirect we will follow
    std::optional<std::string> location;
    bool too_large = false;
    bool aborted = false;
    bool head_reported = false;
    bool stalled = false;
    std::uint64_t received = 0;
    // The stall watch: when the received count last moved.
    std::uint64_t watched = 0;
    Clock::time_point moved_at = Clock::now();

    static size_t on_header(char* data, size_t size, size_t n, void* self) {
        auto* t = static_cast<Transfer*>(self);
        std::string_view line(data, size * n);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        if (line.starts_with("HTTP/")) {
            // A new response begins (after 1xx answers or a proxy's CONNECT reply).
            t->response.headers.clear();
            t->location.reset();
            auto sp = line.find(' ');
            t->response.status = sp == std::string_view::npos ? 0 : std::atol(std::string(line.substr(sp + 1, 3)).c_str());
            t->hop_is_redirect = false;
            return size * n;
        }
        if (line.empty()) {
            // The end of one response's headers: tell the caller about the final one.
            const long s = t->response.status;
            if (s >= 200 && !t->hop_is_redirect && t->request->on_response && !t->head_reported) {
                t->head_reported = true;
                t->response.url = *t->url;
                if (!t->request->on_response(t->response)) {
                    t->aborted = true;
                    return 0;
                }
            }
            return size * n;
        }
        auto colon = line.find(':');
        if (colon == std::string_view::npos) return size * n;
        std::string name(line.substr(0, colon));
        std::string value(utf8::trim(line.substr(colon + 1)));
        if (iequals(name, "location")) {
            t->location = value;
            auto s = t->response.status;
            t->hop_is_redirect = s == 301 || s == 302 || s == 303 || s == 307 || s == 308;
        }
        t->response.headers.emplace_back(std::move(name), std::move(value));
        return size * n;
    }

    static size_t on_write(char* data, size_t size, size_t n, void* self) {
        auto* t = static_cast<Transfer*>(self);
        size_t len = size * n;
        if (t->hop_is_redirect) return len;  // a redirect's own body is never kept
        t->received += len;
        if (t->request->on_body) {
            if (!t->request->on_body(std::string_view(data, len))) {
                t->aborted = true;
                return 0;
            }
            return len;
        }
        if (t->response.body.size() + len > t->request->max_body_bytes) {
            t->too_large = true;
            return 0;
        }
        t->response.body.append(data, len);
        return len;
    }

    static int on_progress(void* self, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
        auto* t = static_cast<Transfer*>(self);
        if (t->request->stall_timeout) {
            const auto now = Clock::now();
            if (t->received != t->watched) {
                t->watched = t->received;
                t->moved_at = now;
            } else if (now - t->moved_at >= *t->request->stall_timeout) {
                t->stalled = true;
                return 1;
            }
        }
        if (t->request->on_progress && !t->hop_is_redirect &&
            !t->request->on_progress(static_cast<std::uint64_t>(dlnow), static_cast<std::uint64_t>(dltotal))) {
            t->aborted = true;
            return 1;
        }
        return 0;
    }
};

std::optional<ErrorKind> kind_of(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT: return ErrorKind::timeout;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING: return ErrorKind::connect;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR: return ErrorKind::tls;
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL: return ErrorKind::invalid_request;
        default: return std::nullopt;
    }
}

}  // namespace

struct Client::Impl {
    ClientOptions options;
    std::string ca_blob;  // system bundle plus the dev CA; empty: libcurl's default
    std::vector<std::string> connect_to;
};

namespace detail {
ProxyChoice proxy_for(std::string_view url) {
    ProxyChoice choice;
    auto parts = parse_url(std::string(url), nullptr);
    bool https = parts ? parts->scheme == "https" : url.starts_with("https:");
    choice.proxy = https ? first_env({"HTTPS_PROXY", "https_proxy"}) : first_env({"HTTP_PROXY", "http_proxy"});
    if (choice.proxy.empty()) choice.proxy = first_env({"ALL_PROXY", "all_proxy"});
    choice.no_proxy = first_env({"NO_PROXY", "no_proxy"});
    return choice;
}
}  // namespace detail

Request Request::get(std::string url) {
    Request r;
    r.url = std::move(url);
    return r;
}

Request Request::post(std::string url, std::string body, std::string content_type) {
    Request r;
    r.method = "POST";
    r.url = std::move(url);
    r.body = std::move(body);
    r.headers.emplace_back("Content-Type", std::move(content_type));
    return r;
}

Request Request::post_json(std::string url, const json::Value& body) {
    return post(std::move(url), json::write_compact(body), "application/json");
}

Request& Request::header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

Request& Request::bearer(std::string_view token) { return header("Authorization", tessalo::cat("Bearer ", token)); }

Request& Request::with_timeout(std::chrono::milliseconds limit) {
    timeout = limit;
    return *this;
}

std::optional<std::string> Response::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (iequals(k, name)) return v;
    return std::nullopt;
}

std::string Response::content_type() const { return header("content-type").value_or(""); }

Client::Client(std::shared_ptr<const Impl> impl) : m_impl(std::move(impl)) {}
Client::~Client() = default;

const ClientOptions& Client::options() const { return m_impl->options; }

tessalo::Result<Client> Client::create(ClientOptions options) {
    global_init();
    if (!valid_header_value(options.user_agent)) return tessalo::fail("invalid User-Agent header value");
    for (const auto& [k, v] : options.default_headers)
        if (!valid_token(k) || !valid_header_value(v)) return tessalo::fail("invalid default header");
    auto impl = std::make_shared<Impl>();
    impl->options = std::move(options);
    auto endpoints = platform::Endpoints::current();
    impl->connect_to = endpoints.connect_to;
    if (endpoints.extra_ca_file) {
        // libcurl takes one CA source; join the system bundle and the extra CA.
        std::string bundle;
        const auto* info = curl_version_info(CURLVERSION_NOW);
        // The system's bundle is usually a link into /etc/ssl; it is followed.
        const tessalo::CheckedRead ca_read{.max_bytes = k_ca_file_limit, .refuse_links = false};
        for (const char* path : {info && info->cainfo ? info->cainfo : "", "/etc/ssl/certs/ca-certificates.crt"}) {
            if (!*path) continue;
            auto system = tessalo::read_checked(path, ca_read);
            if (!system) continue;
            bundle = std::move(*system);
            break;
        }
        auto extra = tessalo::read_checked(*endpoints.extra_ca_file, ca_read);
        if (!extra) return tessalo::fail(tessalo::cat("failed to read CA file ", *endpoints.extra_ca_file));
        impl->ca_blob = bundle + "\n" + *extra;
    }
    return Client(std::move(impl));
}

namespace {

// What one hop lends libcurl by pointer; it must outlive the transfer.
struct HopLists {
    SList connect_to;
    SList headers;
};

// The hop's transport: callbacks, protocols, proxy, trust and the dev connect-to list.
void set_transport(CURL* h, Transfer& t, char* errbuf, const ClientOptions& opts, const std::string& ca_blob,
                   const std::vector<std::string>& connect_to, HopLists& lists) {
    curl_easy_setopt(h, CURLOPT_URL, t.url->c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, opts.user_agent.c_str());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::on_write);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    // A proxy's CONNECT answer is not the response the caller asked for.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (t.request->on_progress || t.request->stall_timeout) {
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    }

    // Proxies: always explicit, so libcurl never consults the process environment.
    auto proxy = opts.use_proxy ? detail::proxy_for(*t.url) : detail::ProxyChoice{};
    curl_easy_setopt(h, CURLOPT_PROXY, proxy.proxy.c_str());
    curl_easy_setopt(h, CURLOPT_NOPROXY, proxy.no_proxy.c_str());

    if (!ca_blob.empty()) {
        curl_blob blob{const_cast<char*>(ca_blob.data()), ca_blob.size(), CURL_BLOB_NOCOPY};
        curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
    }
    for (const auto& entry : connect_to) lists.connect_to.add(entry);
    if (lists.connect_to.list) curl_easy_setopt(h, CURLOPT_CONNECT_TO, lists.connect_to.list);
}

// The hop's request line and headers. Credentials never follow a redirect to another origin.
void set_method_and_headers(CURL* h, const std::string& method, const std::string& body, bool body_dropped,
                            const Headers& headers, bool same_origin, HopLists& lists) {
    for (const auto& [k, v] : headers) {
        if (!same_origin && is_sensitive(k)) continue;
        if (method == "GET" && body_dropped && iequals(k, "content-type")) continue;
        lists.headers.add(v.empty() ? k + ";" : k + ": " + v);
    }
    lists.headers.add("Expect:");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, lists.headers.list);

    if (method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
}

std::unexpected<tessalo::Error> send_failure(std::optional<ErrorKind> kind, const std::string& url, std::string_view cause) {
    tessalo::Error error(tessalo::cat("error sending request for url (", url, "): ", cause));
    return tessalo::fail(kind ? std::move(error).with_kind(*kind) : std::move(error));
}

// Why a finished hop failed, if it did: the receiver's own limits first, then libcurl's code.
std::optional<std::unexpected<tessalo::Error>> hop_failure(const Transfer& t, CURLcode rc, const char* errbuf,
                                               const std::string& url) {
    const Request& request = *t.request;
    if (t.too_large)
        return send_failure(ErrorKind::too_large, url, tessalo::cat("response body exceeds ", request.max_body_bytes, " bytes"));
    if (t.stalled)
        return send_failure(ErrorKind::timeout, url, tessalo::cat("no data received for ", request.stall_timeout->count(), " ms"));
    if (t.aborted) return send_failure(ErrorKind::aborted, url, "aborted by the receiver");
    if (rc != CURLE_OK) return send_failure(kind_of(rc), url, errbuf[0] ? errbuf : curl_easy_strerror(rc));
    return std::nullopt;
}

}  // namespace

tessalo::Result<Response> Client::send(const Request& request) const {
    const auto& opts = m_impl->options;
    const auto fail = send_failure;
    if (!valid_token(request.method)) return fail(ErrorKind::invalid_request, request.url, "invalid method");
    for (const auto& [k, v] : request.headers)
        if (!valid_token(k) || !valid_header_value(v))
            return fail(ErrorKind::invalid_request, request.url, "invalid header");

    auto parts = parse_url(request.url, nullptr);
    if (!parts || (parts->scheme != "http" && parts->scheme != "https"))
        return fail(ErrorKind::invalid_request, request.url, "invalid URL");

    const auto limit = request.timeout ? request.timeout : opts.default_timeout;
    const bool has_deadline = limit.has_value();
    const auto deadline = Clock::now() + limit.value_or(std::chrono::milliseconds(0));

    std::string method = request.method;
    const std::string* body = &request.body;
    static const std::string empty;
    Headers headers = opts.default_headers;
    headers.insert(headers.end(), request.headers.begin(), request.headers.end());
    UrlParts current = *parts;
    const UrlParts origin = *parts;
    // The cloud service's own answers are trusted (keys, channels, manifests): a redirect
    // away from its origin, or from HTTPS to HTTP, must never supply them.
    const bool same_origin_only = opts.same_origin_redirects_only || is_service_origin(origin);

    for (int hop = 0;; ++hop) {
        CurlEasy easy;
        if (!easy.h) return fail(std::nullopt, current.full, "cannot create a transfer");
        CURL* h = easy.h;
        char errbuf[CURL_ERROR_SIZE] = {0};
        Transfer t;
        t.request = &request;
        t.url = &current.full;
        HopLists lists;
        set_transport(h, t, errbuf, opts, m_impl->ca_blob, m_impl->connect_to, lists);

        if (has_deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return fail(ErrorKind::timeout, current.full, "operation timed out");
            curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
        }
        if (!has_deadline && !request.stall_timeout) {
            // No whole-request limit: a stalled transfer still ends (long downloads do not).
            curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
            curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 120L);
        }
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(request.connect_timeout.value_or(std::chrono::seconds(30)).count()));

        const bool same_origin =
            current.scheme == origin.scheme && current.host == origin.host && current.port == origin.port;
        set_method_and_headers(h, method, *body, body == &empty, headers, same_origin, lists);

        const CURLcode rc = curl_easy_perform(h);
        if (auto failed = hop_failure(t, rc, errbuf, current.full)) return std::move(*failed);
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        t.response.status = status;
        t.response.url = current.full;

        if (!(t.hop_is_redirect && t.location) || !opts.follow_redirects) return std::move(t.response);
        if (hop >= opts.max_redirects) return fail(ErrorKind::redirect, current.full, "too many redirects");
        auto next = parse_url(*t.location, &current.full);
        if (!next || (next->scheme != "http" && next->scheme != "https"))
            return fail(ErrorKind::redirect, current.full, "invalid redirect location");
        if ((status == 301 || status == 302 || status == 303) && method != "GET" && method != "HEAD") {
            // As browsers do: the follow-up is a GET without body.
            method = "GET";
            body = &empty;
        }
        if (same_origin_only && !same_origin_as(*next, origin))
            return fail(ErrorKind::redirect, current.full, "redirect to another origin refused");
        current = std::move(*next);
    }
}

namespace {
tessalo::Result<Client> build(std::string_view user_agent, bool use_proxy) {
    ClientOptions options;
    auto trimmed = utf8::trim(user_agent);
    options.user_agent = trimmed.empty() ? std::string(DEFAULT_USER_AGENT) : std::string(trimmed);
    options.use_proxy = use_proxy;
    return Client::create(std::move(options));
}
}  // namespace

tessalo::Result<Client> proxied_client(std::string_view user_agent) { return build(user_agent, true); }
tessalo::Result<Client> no_proxy_client(std::string_view user_agent) { return build(user_agent, false); }

}  // namespace http_client
