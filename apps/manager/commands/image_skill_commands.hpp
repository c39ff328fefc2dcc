#pragma once
// The image skill in the Codex home: its install and its status. Bodies of this family's
// rows in commands/command_list.cpp.

#include "manager/bridge/command_table.hpp"

namespace handlers {

/// Installs the skill for the running manager while holding the account lock; answers the
/// bare `ImageSkillState`, or rejects with one fixed text.
[[nodiscard]] bridge::Answer install_image_skill(bridge::Call& call);
/// Reads the skill's state (no lock); answers the bare `ImageSkillState`.
[[nodiscard]] bridge::Answer image_skill_status(bridge::Call& call);

}  // namespace handlers
