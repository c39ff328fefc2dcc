#include "commands/watcher_payload.hpp"

#include "utf8/utf8.hpp"
#include "watcher/watcher.hpp"

namespace commands {

json::Value watcher_payload() {
    const auto flag = watcher::default_watcher_disabled_flag();
    json::Value payload = json::Value::object();
    payload["enabled"] = watcher::is_enabled_at(flag);
    payload["disabled_flag"] = utf8::lossy_path(flag);
    return payload;
}

}  // namespace commands
