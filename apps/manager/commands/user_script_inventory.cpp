#include "manager/commands/user_script_inventory.hpp"

#include "tessalo/core/paths/paths.hpp"
#include "tessalo/platform/env.hpp"
#include "tessalo/platform/proc.hpp"

namespace commands {
namespace fs = std::filesystem;

user_scripts::UserScriptManager default_user_script_manager() {
    fs::path base;
    if (auto xdg = platform::env::get("XDG_CONFIG_HOME")) {
        base = *xdg;
    } else if (auto home = paths::user_home()) {
        base = *home / ".config";
    } else {
        base = ".config";
    }
    fs::path builtin = "user_scripts";
    if (auto exe = platform::current_exe(); exe && exe->has_parent_path()) builtin = exe->parent_path() / "user_scripts";
    return {builtin, base / "Tessalo" / "user_scripts", base / "Tessalo" / "user_scripts.json"};
}

json::Value user_script_inventory() {
    auto inventory = default_user_script_manager().inventory();
    if (inventory) return std::move(*inventory);
    json::Value out = json::Value::object();
    out["enabled"] = true;
    out["scripts"] = json::Value::array();
    out["error"] = inventory.error().message();
    return out;
}

}  // namespace commands
