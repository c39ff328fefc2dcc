#pragma once
// The cloud connection commands: provision this installation's connection, switch its
// channel, and check it. Bodies of this family's rows in commands/command_list.cpp: each
// decodes its request, calls core's cloud_service and maps the outcome to the answer (every
// answer carries the connection payload; a failure's is empty).

#include "manager/bridge/command_table.hpp"
#include "manager/protocol/command_result.hpp"
#include "manager/protocol/request_records.hpp"

namespace commands {

[[nodiscard]] CommandResult provision_pellory_connection(const ProvisionPelloryConnectionRequest& request);
[[nodiscard]] CommandResult switch_pellory_channel(const SwitchPelloryChannelRequest& request);
[[nodiscard]] CommandResult check_pellory_connection();

}  // namespace commands

namespace handlers {

[[nodiscard]] bridge::Answer check_pellory_connection(bridge::Call& call);
[[nodiscard]] bridge::Answer provision_pellory_connection(bridge::Call& call);
[[nodiscard]] bridge::Answer switch_pellory_channel(bridge::Call& call);

}  // namespace handlers
