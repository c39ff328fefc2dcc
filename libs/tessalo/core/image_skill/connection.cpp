#include "tessalo/core/image_skill/connection.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "tessalo/base/os_error.hpp"
#include "tessalo/core/credentials/assistant_account.hpp"
#include "tessalo/core/credentials/assistant_credentials.hpp"
#include "tessalo/base/uuid.hpp"
#include "tessalo/core/image_skill/files.hpp"
#include "tessalo/core/image_skill/records.hpp"
#include "tessalo/core/json/json.hpp"
#include "tessalo/core/json/record_reader.hpp"
#include "tessalo/core/paths/paths.hpp"
#include "tessalo/platform/endpoints.hpp"
#include "tessalo/platform/tools.hpp"
#include "tessalo/core/url/url.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace image_skill::runtime {
namespace {

constexpr std::size_t k_connection_record_limit = 65536;
constexpr std::size_t k_installation_id_limit = 256;

struct Reading {
    std::string session;
    std::string record;
    std::string installation_id;
    friend bool operator==(const Reading&, const Reading&) = default;
};

tessalo::Result<Reading> read_state(const std::filesystem::path& state_dir) {
    Reading r;
    r.session = TESSALO_TRY(credentials::load_secret_at(credentials::session_key));
    r.record = TESSALO_TRY(read_limited(state_dir / "pellory-connection.json", k_connection_record_limit));
    r.installation_id = TESSALO_TRY(read_limited(state_dir / "assistant-installation-id", k_installation_id_limit));
    if (!utf8::is_valid(r.installation_id)) return tessalo::fail("stream did not contain valid UTF-8");
    return r;
}

bool key_shape_ok(std::string_view key) {
    if (key.size() < 16 || key.size() > 2048) return false;
    return std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

// The URL standard reads a host whose last label is a number as an IPv4 address and
// rewrites it unless it is already in dotted-decimal form; such a host would not stay
// byte for byte what the service named.
bool numeric_host_rewritten(std::string_view host) {
    const auto dot = host.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
    const bool decimal = !last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; });
    const bool hex = last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X');
    if (!decimal && !hex) return false;
    int parts = 0;
    std::size_t start = 0;
    while (true) {
        const auto end = host.find('.', start);
        const std::string_view part = host.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return true;
        int value = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return true;
            value = value * 10 + (c - '0');
        }
        if (value > 255) return true;
        ++parts;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return parts != 4;
}

}  // namespace

tessalo::Result<Connection> parse_connection(std::string_view connection_record, std::string_view installation_id,
                                             std::string_view session_record, std::string_view api_key) {
    const Metadata meta = TESSALO_TRY(parse_metadata(connection_record));
    const json::Value session = TESSALO_TRY(json::parse_strict(session_record));
    const std::string account = TESSALO_TRY(credentials::account::account_id(session));

    const std::string_view trimmed_id = utf8::trim(installation_id);
    if (meta.accountId != account || meta.installationId != trimmed_id ||
        !tessalo::parses_as_uuid(trimmed_id))
        return tessalo::fail("当前账号或设备连接已变化");

    std::string_view base = meta.baseUrl;
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    const auto endpoints = platform::Endpoints::current();
    const auto& approved = endpoints.image_skill_approved_base_urls;
    if (base.empty() || std::find(approved.begin(), approved.end(), base) == approved.end())
        return tessalo::fail("连接地址未获批准");

    if (!key_shape_ok(api_key)) return tessalo::fail("当前连接需要重新准备");

    return Connection{endpoints.service_base_url,    account, meta.installationId, std::string(api_key),
                      std::string(session_record), std::string(connection_record)};
}

tessalo::Result<Connection> load_connection() {
    const std::filesystem::path state_dir = paths::default_app_state_dir();
    const Reading first = TESSALO_TRY(read_state(state_dir));
    const std::string key_name = TESSALO_TRY(credentials::proxy_key_target());
    const std::string key = TESSALO_TRY(credentials::validate_api_key(
        TESSALO_TRY(credentials::load_secret_at(key_name))));
    const Reading second = TESSALO_TRY(read_state(state_dir));
    if (first != second) return tessalo::fail("当前账号连接正在变化");
    return parse_connection(first.record, first.installation_id, first.session, key);
}

tessalo::Result<Capability> parse_capability(std::string_view text) {
    // Also an array of the four values in field order.
    static const json::RecordReader<Capability> reader(
        "Capability", {json::Floats::as_parsed, json::ArrayForm::sequence_checked_first, json::ErrorOrder::members},
        {
            json::required("models", &Capability::models),
            json::required("format", &Capability::format),
            json::required("installation_id", &Capability::installation_id),
            json::required("download_hosts", &Capability::download_hosts),
        });
    return reader.read(TESSALO_TRY(json::parse_strict(text)));
}

tessalo::Result<void> validate_capability(const Capability& capability, std::string_view installation_id) {
    const bool models_ok = !capability.models.empty() && std::all_of(capability.models.begin(), capability.models.end(),
                                                                     [](const std::string& m) {
                                                                         return m == k_model_flare || m == k_model_sunburst;
                                                                     });
    if (capability.installation_id != installation_id || capability.format != "png" || !models_ok)
        return tessalo::fail("当前生图能力无效");
    for (const auto& host : capability.download_hosts) TESSALO_TRY(validate_host(host));
    return {};
}

tessalo::Result<void> validate_host(std::string_view host) {
    const url::Url parsed = TESSALO_TRY(url::parse(std::string("https://").append(host)));
    const auto refused = [] { return tessalo::fail("图片主机未获批准"); };
    if (host.empty()) return refused();
    for (char c : host) {
        const auto u = static_cast<unsigned char>(c);
        // Upper case would be folded, and a non-ASCII name converted, by an HTTPS URL.
        if ((c >= 'A' && c <= 'Z') || u >= 0x80 || u < 0x20 || u == 0x7F) return refused();
        if (c == '*' || c == '/' || c == ':' || c == '\\') return refused();
    }
    if (host.back() == '.') return refused();
    if (!parsed.host || *parsed.host != host || parsed.port || parsed.path != "/" || parsed.query || parsed.fragment ||
        !parsed.username.empty() || parsed.password)
        return refused();
    if (numeric_host_rewritten(host)) return refused();
    return {};
}

tessalo::Result<void> local_preflight() {
    const auto tools = platform::Tools::current();
    for (platform::Tool tool : {platform::Tool::curl, platform::Tool::jq, platform::Tool::sh}) {
        const auto path = tools.path(tool);
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            if (errno == ENOENT || errno == ENOTDIR) return tessalo::fail("系统组件不可用");
            return tessalo::fail(tessalo::os_error(errno));
        }
        if (!S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0) return tessalo::fail("系统组件不可用");
    }
    return {};
}

tessalo::Result<HttpReply> CheckedHttp::request(std::string_view url, const std::optional<std::string>& bearer_key,
                                                const std::optional<json::Value>& body) {
    const Connection now = TESSALO_TRY(m_loader());
    if (now != m_connection) return tessalo::fail("当前账号、设备或连接已变化");
    return m_inner.request(url, bearer_key, body);
}

tessalo::Result<Capability> fetch_capability(const Connection& connection, Http& http) {
    const HttpReply reply =
        TESSALO_TRY(http.request(connection.api_base + "/assistant/image-capability", connection.api_key, std::nullopt));
    if (!reply.success) return tessalo::fail("能力检查未完成");
    Capability capability = TESSALO_TRY(parse_capability(reply.body));
    TESSALO_TRY(validate_capability(capability, connection.installation_id));
    return capability;
}

tessalo::Result<CheckedCapability> check_capability(Http& inner, const ConnectionLoader& loader) {
    Connection connection = TESSALO_TRY(loader());
    CheckedHttp checked(connection, inner, loader);
    Capability capability = TESSALO_TRY(fetch_capability(connection, checked));
    if (TESSALO_TRY(loader()) != connection) return tessalo::fail("当前账号连接已变化");
    return CheckedCapability{std::move(connection), std::move(capability)};
}

}  // namespace image_skill::runtime
