#pragma once
// The user-script commands: switch one script, delete one user script. Both answer the
// settings payload with the inventory after the change.

#include <string_view>

#include "protocol/command_result.hpp"

namespace commands {

/// Stores the switch of the trimmed `key`; "脚本已启用。" / "脚本已禁用。".
[[nodiscard]] CommandResult set_user_script_enabled(std::string_view key, bool enabled);
/// Deletes the user script of the trimmed `key`; "脚本已删除。".
[[nodiscard]] CommandResult delete_user_script(std::string_view key);

}  // namespace commands
