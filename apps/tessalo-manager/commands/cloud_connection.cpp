// The cloud connection commands: provision this installation's connection, switch its
// channel, and check it. The logic lives in pellory_connection.cpp beside this file; these
// handlers decode the request and answer. Also wires the cloud writer into the sign-out
// path of the account session code.

#include "bridge/command_table.hpp"
#include "commands/pellory_connection.hpp"
#include "commands/records.hpp"
#include "credentials/assistant_account.hpp"
#include "macos_connection/macos_connection.hpp"

namespace {

template <class T>
tessalo::Result<T> to_result(commands::Decoded<T> decoded) {
    if (!decoded) return tessalo::fail(std::move(decoded.error()));
    return std::move(*decoded);
}

bridge::Answer provision(bridge::Call& call) {
    auto request = call.arg<commands::ProvisionPelloryConnectionRequest>(
        "request", [](const json::Value& v) { return to_result(commands::decode_provision_pellory_connection_request(v)); });
    if (!request) return bridge::reject(request.error());
    return bridge::answer(commands::provision_pellory_connection(*request));
}

bridge::Answer switch_channel(bridge::Call& call) {
    auto request = call.arg<commands::SwitchPelloryChannelRequest>(
        "request", [](const json::Value& v) { return to_result(commands::decode_switch_pellory_channel_request(v)); });
    if (!request) return bridge::reject(request.error());
    return bridge::answer(commands::switch_pellory_channel(*request));
}

bridge::Answer check(bridge::Call&) { return bridge::answer(commands::check_pellory_connection()); }

const bridge::Registrar registrar{{
    {"provision_pellory_connection", bridge::Exec::async, provision},
    {"switch_pellory_channel", bridge::Exec::async, switch_channel},
    {"check_pellory_connection", bridge::Exec::async, check},
}};

// Sign-out and a change of account take the cloud connection out of the Codex home
// through the writer that put it there.
const bool cloud_writer_wired = [] {
    (void)assistant_account::set_cloud_connection({
        [] { return macos_connection::user_home(); },
        [](const std::filesystem::path& codex_home, const std::filesystem::path& user_home, const std::string& key) {
            return macos_connection::clear(codex_home, user_home, key);
        },
    });
    return true;
}();

}  // namespace
