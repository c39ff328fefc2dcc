#pragma once
// The user-script commands: switch one script, delete one user script. Both answer the
// settings payload with the inventory after the change. Beside them, the skills hub page
// opened in the system browser (commands/open_url).

#include <string_view>

#include "manager/bridge/command_table.hpp"
#include "manager/protocol/command_result.hpp"

namespace commands {

/// Stores the switch of the trimmed `key`; "脚本已启用。" / "脚本已禁用。".
[[nodiscard]] CommandResult set_user_script_enabled(std::string_view key, bool enabled);
/// Deletes the user script of the trimmed `key`; "脚本已删除。".
[[nodiscard]] CommandResult delete_user_script(std::string_view key);

}  // namespace commands

namespace handlers {

/// {key, enabled}: answers the settings payload after the switch.
[[nodiscard]] bridge::Answer set_user_script_enabled(bridge::Call& call);
/// {key}: answers the settings payload after the delete.
[[nodiscard]] bridge::Answer delete_user_script(bridge::Call& call);
/// {skillId}: opens the skill's page of the skills hub in the system browser.
[[nodiscard]] bridge::Answer open_vantrel_skill(bridge::Call& call);

}  // namespace handlers
