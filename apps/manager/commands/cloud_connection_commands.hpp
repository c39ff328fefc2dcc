#pragma once
// The cloud connection of this installation for the signed-in account: provisioning
// (the service hands out a key, a base URL, a model list and a channel), the channel
// switch, and the local check. The key goes to the credential store, the rest to the
// connection record; the Codex home is touched only to remove an older connection whose
// key the service has just replaced. Every command holds ASSISTANT_ACCOUNT_LOCK for its
// whole run, the service exchange included.
//
// Neither the access token nor the API key is ever written to a log or an answer's text.

#include <chrono>
#include <string>
#include <vector>

#include "manager/protocol/answers.hpp"
#include "manager/protocol/command_result.hpp"
#include "manager/protocol/request_records.hpp"
#include "tessalo/core/json/json.hpp"

namespace commands {

/// The payload of every cloud-connection answer (the shared answer record).
using PelloryConnectionPayload = answers::PelloryConnectionPayload;

[[nodiscard]] CommandResult provision_pellory_connection(const ProvisionPelloryConnectionRequest& request);
[[nodiscard]] CommandResult switch_pellory_channel(const SwitchPelloryChannelRequest& request);
[[nodiscard]] CommandResult check_pellory_connection();

namespace pellory_detail {
/// The time limit of one service exchange (20 s); tests shorten it.
[[nodiscard]] std::chrono::milliseconds exchange_timeout();
void set_exchange_timeout(std::chrono::milliseconds limit);

/// The data of the connection call's envelope.
struct ProvisionedPelloryConnection {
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
[[nodiscard]] tessalo::Result<ProvisionedPelloryConnection> parse_connection(const json::Value& data);
[[nodiscard]] tessalo::Result<std::string> parse_switched_channel(const json::Value& data);
}  // namespace pellory_detail

}  // namespace commands
