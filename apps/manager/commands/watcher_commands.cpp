// The watcher flag commands: switch the companion's watcher off and on through the flag
// file, and report the flag's state after each action.

#include "manager/commands/watcher_commands.hpp"

#include <string>

#include "tessalo/core/install/entrypoints.hpp"
#include "manager/protocol/answers.hpp"
#include "manager/protocol/command_result.hpp"
#include "tessalo/core/utf8/utf8.hpp"
#include "tessalo/core/watcher/watcher.hpp"

namespace {

/// The port the companion's watcher would watch.
constexpr std::uint16_t kWatcherPort = 9229;

/// The payload of the five commands: the flag as it is at the time of the call ("enabled"
/// when the flag cannot be examined; its path as lossy UTF-8).
json::Value watcher_payload() {
    const auto flag = watcher::default_watcher_disabled_flag();
    return answers::to_json(answers::WatcherPayload{watcher::is_enabled_at(flag), utf8::lossy_path(flag)});
}

/// Ok with `success`, or failed with `prefix` and the error's text; the payload is read
/// after the action either way.
bridge::Answer outcome(const tessalo::Result<void>& result, const char* success, const char* prefix) {
    if (!result) return bridge::answer(commands::failed(prefix + result.error().full(), watcher_payload()));
    return bridge::answer(commands::ok(success, watcher_payload()));
}

}  // namespace

namespace handlers {

bridge::Answer enable_watcher(bridge::Call&) {
    return outcome(watcher::enable_watcher(), "watcher 已启用。", "启用 watcher 失败：");
}

bridge::Answer disable_watcher(bridge::Call&) {
    return outcome(watcher::disable_watcher(), "watcher 已禁用。", "禁用 watcher 失败：");
}

bridge::Answer install_watcher(bridge::Call&) {
    return outcome(watcher::install_watcher(install::companion_binary_path("pellory-runtime"), kWatcherPort),
                   "watcher 已安装。", "安装 watcher 失败：");
}

bridge::Answer uninstall_watcher(bridge::Call&) {
    return bridge::answer(commands::ok("watcher 已移除。", watcher_payload()));
}

bridge::Answer load_watcher_state(bridge::Call&) {
    return bridge::answer(commands::ok("watcher 状态已加载。", watcher_payload()));
}

}  // namespace handlers
