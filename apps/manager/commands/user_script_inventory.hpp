#pragma once
// The user-script inventory that the settings answers carry under `user_scripts` (and the
// relay switch under `userScripts`), and the manager the user-script commands use.

#include "tessalo/core/json/json.hpp"
#include "tessalo/core/user_scripts/user_scripts.hpp"

namespace commands {

/// A new manager over the default locations, chosen afresh on every call:
/// - configuration base: `XDG_CONFIG_HOME` when set (even empty), else `.config` in the
///   user's home, else the relative ".config";
/// - user folder `<base>/Tessalo/user_scripts`, configuration `<base>/Tessalo/user_scripts.json`;
/// - built-in folder `user_scripts` beside the running executable (relative "user_scripts"
///   when the executable's folder is unknown).
[[nodiscard]] user_scripts::UserScriptManager default_user_script_manager();

/// The inventory of the default manager as a JSON object; never fails (an unreadable
/// inventory answers {"enabled": true, "scripts": [], "error": message}).
[[nodiscard]] json::Value user_script_inventory();

}  // namespace commands
