#pragma once
// Launching the Codex app, choosing which app to use, and the other platform's native launch.
// Bodies of this family's rows in commands/command_list.cpp.

#include "manager/bridge/command_table.hpp"

namespace handlers {

[[nodiscard]] bridge::Answer select_macos_codex(bridge::Call& call);
[[nodiscard]] bridge::Answer launch_macos_codex(bridge::Call& call);
[[nodiscard]] bridge::Answer launch_codex_native(bridge::Call& call);
[[nodiscard]] bridge::Answer restart_codex_native(bridge::Call& call);

}  // namespace handlers
