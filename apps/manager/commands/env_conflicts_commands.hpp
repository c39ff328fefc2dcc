#pragma once
// The environment-conflict commands: list and remove OPENAI_ variables.
// Bodies of this family's rows in commands/command_list.cpp.

#include "manager/bridge/command_table.hpp"

namespace handlers {

[[nodiscard]] bridge::Answer check_env_conflicts(bridge::Call& call);
[[nodiscard]] bridge::Answer remove_env_conflicts(bridge::Call& call);

}  // namespace handlers
