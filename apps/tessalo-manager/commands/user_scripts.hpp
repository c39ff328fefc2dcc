#pragma once
// User scripts and the skills hub page. Bodies of this family's rows in
// commands/command_list.cpp.

#include "bridge/command_table.hpp"

namespace handlers {

/// {key, enabled}: answers the settings payload after the switch.
[[nodiscard]] bridge::Answer set_user_script_enabled(bridge::Call& call);
/// {key}: answers the settings payload after the delete.
[[nodiscard]] bridge::Answer delete_user_script(bridge::Call& call);
/// {skillId}: opens the skill's page of the skills hub in the system browser.
[[nodiscard]] bridge::Answer open_vantrel_skill(bridge::Call& call);

}  // namespace handlers
