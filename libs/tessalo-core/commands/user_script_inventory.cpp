#include "commands/user_script_inventory.hpp"

namespace commands {

json::Value user_script_inventory() {
    json::Value out = json::Value::object();
    out["enabled"] = true;
    out["scripts"] = json::Value::array();
    return out;
}

}  // namespace commands
