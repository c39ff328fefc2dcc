#include "manager/commands/user_script_commands.hpp"

#include "manager/commands/open_url.hpp"
#include "manager/commands/settings_commands.hpp"
#include "manager/commands/user_script_inventory.hpp"
#include "tessalo/core/utf8/utf8.hpp"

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

namespace handlers {

bridge::Answer set_user_script_enabled(bridge::Call& call) {
    auto key = call.string_arg("key");
    if (!key) return bridge::reject(key.error());
    auto enabled = call.bool_arg("enabled");
    if (!enabled) return bridge::reject(enabled.error());
    return bridge::answer(commands::set_user_script_enabled(*key, *enabled));
}

bridge::Answer delete_user_script(bridge::Call& call) {
    auto key = call.string_arg("key");
    if (!key) return bridge::reject(key.error());
    return bridge::answer(commands::delete_user_script(*key));
}

bridge::Answer open_vantrel_skill(bridge::Call& call) {
    auto id = call.string_arg("skillId");
    if (!id) return bridge::reject(id.error());
    auto outcome = commands::open_skill_page(*id);
    if (!outcome.ok) return bridge::answer(commands::failed(std::move(outcome.message), std::move(outcome.payload)));
    return bridge::answer(commands::ok(std::move(outcome.message), std::move(outcome.payload)));
}

}  // namespace handlers
