#include "commands/user_script_commands.hpp"

#include "commands/settings_commands.hpp"
#include "commands/user_script_inventory.hpp"
#include "utf8/utf8.hpp"

namespace commands {
namespace {

CommandResult run(std::string_view raw_key, std::string_view failure_prefix, std::string_view success_message,
                  const auto& change) {
    const std::string key(utf8::trim(raw_key));
    if (key.empty()) return failed("脚本 key 不能为空。", answers::to_json(fallback_settings_payload()));
    auto changed = change(default_user_script_manager(), key);
    if (!changed)
        return failed(std::string(failure_prefix) + "：" + changed.error().message(), answers::to_json(fallback_settings_payload()));
    return settings_payload(success_message, failure_prefix);
}

}  // namespace

CommandResult set_user_script_enabled(std::string_view key, bool enabled) {
    return run(key, "脚本启停失败", enabled ? "脚本已启用。" : "脚本已禁用。",
               [enabled](const user_scripts::UserScriptManager& m, const std::string& k) {
                   return m.set_script_enabled(k, enabled);
               });
}

CommandResult delete_user_script(std::string_view key) {
    return run(key, "脚本删除失败", "脚本已删除。",
               [](const user_scripts::UserScriptManager& m, const std::string& k) { return m.delete_user_script(k); });
}

}  // namespace commands
