#pragma once
// The watcher flag commands.
// Bodies of this family's rows in commands/command_list.cpp.

#include "manager/bridge/command_table.hpp"

namespace handlers {

[[nodiscard]] bridge::Answer load_watcher_state(bridge::Call& call);
[[nodiscard]] bridge::Answer enable_watcher(bridge::Call& call);
[[nodiscard]] bridge::Answer disable_watcher(bridge::Call& call);
[[nodiscard]] bridge::Answer install_watcher(bridge::Call& call);
[[nodiscard]] bridge::Answer uninstall_watcher(bridge::Call& call);

}  // namespace handlers
