#pragma once
// The user-script inventory that the settings answers carry under `user_scripts`.

#include "json/json.hpp"

namespace commands {

/// The inventory of the default user-script manager as a JSON object; never fails (an
/// unreadable inventory answers {"enabled": true, "scripts": [], "error": message}).
/// No user scripts exist in this build yet, so the inventory is enabled and empty.
[[nodiscard]] json::Value user_script_inventory();

}  // namespace commands
