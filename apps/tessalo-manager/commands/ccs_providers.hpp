#pragma once
// The cc-switch commands: list and import its Codex providers.
// Bodies of this family's rows in bridge/command_list.cpp.

#include "bridge/command_table.hpp"

namespace handlers {

[[nodiscard]] bridge::Answer load_ccs_providers(bridge::Call& call);
[[nodiscard]] bridge::Answer import_ccs_providers(bridge::Call& call);

}  // namespace handlers
