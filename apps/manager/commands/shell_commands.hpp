#pragma once
// Commands of the application shell itself: what this build offers, the manager's version, opening a web link.
// Bodies of this family's rows in commands/command_list.cpp.

#include "manager/bridge/command_table.hpp"

namespace handlers {

[[nodiscard]] bridge::Answer desktop_capabilities(bridge::Call& call);
[[nodiscard]] bridge::Answer backend_version(bridge::Call& call);
[[nodiscard]] bridge::Answer open_external_url(bridge::Call& call);

}  // namespace handlers
