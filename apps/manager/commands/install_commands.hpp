#pragma once
// Codex install of the other platform (fixed refusals here) and the entry-point bundle commands.
// Bodies of this family's rows in commands/command_list.cpp.

#include "manager/bridge/command_table.hpp"

namespace handlers {

[[nodiscard]] bridge::Answer prepare_codex_install(bridge::Call& call);
[[nodiscard]] bridge::Answer install_codex_from_server(bridge::Call& call);
[[nodiscard]] bridge::Answer install_entrypoints(bridge::Call& call);
[[nodiscard]] bridge::Answer repair_shortcuts(bridge::Call& call);
[[nodiscard]] bridge::Answer uninstall_entrypoints(bridge::Call& call);

}  // namespace handlers
