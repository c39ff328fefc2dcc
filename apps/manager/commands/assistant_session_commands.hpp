#pragma once
// The signed-in cloud account's session: save, load, clear.
// Bodies of this family's rows in commands/command_list.cpp.

#include "manager/bridge/command_table.hpp"

namespace handlers {

[[nodiscard]] bridge::Answer load_assistant_session(bridge::Call& call);
[[nodiscard]] bridge::Answer save_assistant_session(bridge::Call& call);
[[nodiscard]] bridge::Answer clear_assistant_session(bridge::Call& call);

}  // namespace handlers
