#pragma once
// This installation's connection at the cloud service for the signed-in account:
// provisioning (the service hands out a key, a base URL, a model list and a channel), the
// channel switch, and the local check. The key goes to the credential store, the rest to the
// connection record; the Codex home is touched only to remove an older connection whose key
// the service has just replaced. Each operation holds ASSISTANT_ACCOUNT_LOCK for its whole
// run, the service exchange included.
//
// A failure's message is the text the user reads. Neither the access token nor the API key
// is ever written to a log or to a message.
//
// Its own module above credentials, connection_record and cloud_connection: credentials
// already includes cloud_connection (sign-out clears the Codex home), so the exchange cannot
// live there without a cycle.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessalo/base/result.hpp"
#include "tessalo/core/json/json.hpp"

namespace cloud_service {

/// The connection as the service and the record describe it after an operation.
struct Connection {
    bool connected = false;
    std::string base_url;
    std::string default_model;
    std::vector<std::string> models;
    std::string channel;
    std::string installation_id;
};

/// Provisions this installation for the account of `access_token`: the service's answer is
/// checked, a key the service replaced is taken out of the user's .codex first, then the key
/// and the record are stored (both or neither).
[[nodiscard]] tessalo::Result<Connection> provision(const std::string& access_token);

/// Switches the account's channel at the service and in the record when there is one; only
/// `connected`, `channel` and `installation_id` are set (connected: a record was found).
[[nodiscard]] tessalo::Result<Connection> switch_channel(const std::string& access_token, std::string_view channel);

/// What this installation holds, read without the service.
enum class LocalState {
    signed_out,      ///< no stored session
    not_configured,  ///< signed in, but no key or no record for the account
    connected,
};
struct LocalCheck {
    LocalState state = LocalState::signed_out;
    std::string installation_id;
};
[[nodiscard]] tessalo::Result<LocalCheck> check();

namespace detail {
/// The time limit of one service exchange (20 s); tests shorten it.
[[nodiscard]] std::chrono::milliseconds exchange_timeout();
void set_exchange_timeout(std::chrono::milliseconds limit);

/// The data of the connection call's envelope.
struct ProvisionedConnection {
    std::string base_url;
    std::string api_key;
    std::vector<std::string> models;
    std::string channel;
    std::string installation_id;
};
struct Envelope {
    std::int64_t code = 0;
    std::string message;
    std::optional<json::Value> data;  ///< absent for a missing or null `data`
};
/// Reads a service answer body as an envelope (the body is one JSON value; `code` and
/// `message` required; unknown keys skipped; a repeated key is an error).
[[nodiscard]] tessalo::Result<Envelope> parse_envelope(std::string_view body);
[[nodiscard]] tessalo::Result<ProvisionedConnection> parse_connection(const json::Value& data);
[[nodiscard]] tessalo::Result<std::string> parse_switched_channel(const json::Value& data);
}  // namespace detail

}  // namespace cloud_service
