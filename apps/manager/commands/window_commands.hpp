#pragma once
// Commands that act on the window and the tray.
// Bodies of this family's rows in commands/command_list.cpp.

#include "manager/bridge/command_table.hpp"

namespace handlers {

[[nodiscard]] bridge::Answer update_tray_labels(bridge::Call& call);
[[nodiscard]] bridge::Answer manager_hide_to_tray(bridge::Call& call);
[[nodiscard]] bridge::Answer manager_exit_app(bridge::Call& call);

}  // namespace handlers
