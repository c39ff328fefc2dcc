#pragma once
// The overview of the installation.
// Bodies of this family's rows in commands/command_list.cpp.

#include "manager/bridge/command_table.hpp"

namespace handlers {

[[nodiscard]] bridge::Answer load_overview(bridge::Call& call);

}  // namespace handlers
