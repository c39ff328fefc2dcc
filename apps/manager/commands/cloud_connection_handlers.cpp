// The cloud connection commands: provision this installation's connection, switch its
// channel, and check it. The logic lives in pellory_connection.cpp beside this file; these
// handlers decode the request and answer.

#include "manager/commands/cloud_connection_handlers.hpp"

#include "manager/commands/cloud_connection_commands.hpp"
#include "manager/protocol/request_records.hpp"

namespace handlers {

bridge::Answer provision_pellory_connection(bridge::Call& call) {
    auto request = call.arg<commands::ProvisionPelloryConnectionRequest>("request",
                                                                         commands::decode_provision_pellory_connection_request);
    if (!request) return bridge::reject(request.error());
    return bridge::answer(commands::provision_pellory_connection(*request));
}

bridge::Answer switch_pellory_channel(bridge::Call& call) {
    auto request = call.arg<commands::SwitchPelloryChannelRequest>("request", commands::decode_switch_pellory_channel_request);
    if (!request) return bridge::reject(request.error());
    return bridge::answer(commands::switch_pellory_channel(*request));
}

bridge::Answer check_pellory_connection(bridge::Call&) { return bridge::answer(commands::check_pellory_connection()); }

}  // namespace handlers
