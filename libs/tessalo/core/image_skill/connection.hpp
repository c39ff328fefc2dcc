#pragma once
// The cloud account an image command acts for, and the account's image capability.
//
// The command never signs in, provisions or refreshes anything: it reads what the manager
// stored (the sign-in record and the API key in the credential store, the connection
// record and the installation id in the application state directory). It shares no lock
// with the running manager; instead it reads that state twice and requires identical
// readings, and reads it again before every request (`CheckedHttp`), so a sign-out, a
// switched account or a re-provisioned key stops a running generation before its next
// request. The stored base URL is only looked up in the approved list: requests always go
// to the one canonical API base, so an edited record cannot send the key elsewhere.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessalo/base/result.hpp"
#include "tessalo/core/image_skill/curl_transport.hpp"

namespace image_skill::runtime {

/// The two image models a capability may list and a run may use.
inline constexpr std::string_view k_model_flare = "gpt-image-2.5-flare";
inline constexpr std::string_view k_model_sunburst = "gpt-image-2.5-sunburst";

/// One command's checked account and connection. Equal only when all six members are
/// equal byte for byte, so any change of the stored state counts as a change.
struct Connection {
    std::string api_base;         ///< the canonical API base, never the stored text
    std::string account_id;       ///< "/account/id" of the sign-in record, as stored
    std::string installation_id;  ///< the connection record's `installationId`, as stored
    std::string api_key;
    std::string session_record;     ///< bytes of the stored sign-in record
    std::string connection_record;  ///< bytes of `pellory-connection.json`

    friend bool operator==(const Connection&, const Connection&) = default;
};

/// The answer of GET "/assistant/image-capability".
struct Capability {
    std::vector<std::string> models;
    std::string format;
    std::string installation_id;
    std::vector<std::string> download_hosts;
};

/// Reads the stored state twice ("当前账号连接正在变化" when the readings differ) and checks it.
[[nodiscard]] tessalo::Result<Connection> load_connection();

/// Checks the pieces of one reading: the record belongs to the signed-in account and to
/// this installation ("当前账号或设备连接已变化"), its base URL is approved ("连接地址未获批准"),
/// the key has the expected shape ("当前连接需要重新准备").
[[nodiscard]] tessalo::Result<Connection> parse_connection(std::string_view connection_record,
                                                           std::string_view installation_id,
                                                           std::string_view session_record, std::string_view api_key);

/// Reads a capability answer (an object, or an array of the four values in order).
[[nodiscard]] tessalo::Result<Capability> parse_capability(std::string_view text);

/// "当前生图能力无效" unless the capability is for `installation_id`, PNG and lists only the
/// two image models (at least one); then every download host must pass `validate_host`.
[[nodiscard]] tessalo::Result<void> validate_capability(const Capability& capability, std::string_view installation_id);

/// "图片主机未获批准" unless `host` is a plain lower-case host name or dotted IPv4 address
/// that an HTTPS URL would keep byte for byte (no port, user, path, wildcard or final dot).
[[nodiscard]] tessalo::Result<void> validate_host(std::string_view host);

/// "系统组件不可用" unless curl, the runtime record's reader (jq here, plutil on macOS) and
/// sh are executable regular files. Nothing is run.
[[nodiscard]] tessalo::Result<void> local_preflight();

/// Loads a `Connection` (the real loader is `load_connection`; tests give their own).
using ConnectionLoader = std::function<tessalo::Result<Connection>()>;

/// The transport of every request after the first load: loads the connection again and
/// sends only while it equals the one held ("当前账号、设备或连接已变化").
class CheckedHttp final : public Http {
public:
    CheckedHttp(Connection connection, Http& inner, ConnectionLoader loader)
        : m_connection(std::move(connection)), m_inner(inner), m_loader(std::move(loader)) {}
    [[nodiscard]] tessalo::Result<HttpReply> request(std::string_view url, const std::optional<std::string>& bearer_key,
                                                     const std::optional<json::Value>& body) override;
    [[nodiscard]] const Connection& connection() const { return m_connection; }

private:
    Connection m_connection;
    Http& m_inner;
    ConnectionLoader m_loader;
};

/// GET the capability through `http` with the connection's key ("能力检查未完成" without
/// success), parse and validate it for the connection's installation.
[[nodiscard]] tessalo::Result<Capability> fetch_capability(const Connection& connection, Http& http);

/// The capability check of the command line: load the connection, fetch the capability
/// through a `CheckedHttp` over `inner`, and load once more, requiring no change
/// ("当前账号连接已变化"). Answers the run's connection and its capability.
struct CheckedCapability {
    Connection connection;
    Capability capability;
};
[[nodiscard]] tessalo::Result<CheckedCapability> check_capability(Http& inner, const ConnectionLoader& loader);

}  // namespace image_skill::runtime
