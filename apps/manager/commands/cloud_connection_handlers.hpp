#pragma once
// The cloud connection commands: check, provision, switch channel.
// Bodies of this family's rows in commands/command_list.cpp.

#include "manager/bridge/command_table.hpp"

namespace handlers {

[[nodiscard]] bridge::Answer check_pellory_connection(bridge::Call& call);
[[nodiscard]] bridge::Answer provision_pellory_connection(bridge::Call& call);
[[nodiscard]] bridge::Answer switch_pellory_channel(bridge::Call& call);

}  // namespace handlers
