// Commands of the application shell itself: what this build offers, the manager's
// version, and opening a web link in the default browser.

#include "manager/commands/shell_commands.hpp"

#include <string_view>

#include "manager/commands/open_url.hpp"
#include "tessalo/base/version.hpp"

namespace handlers {

bridge::Answer desktop_capabilities(bridge::Call&) {
    // Same object on every call; the console reads it as DesktopCapabilities.
    json::Value caps = json::Value::object();
    caps["platform"] = "macos";
    caps["automaticUpdates"] = false;
    caps["managedInstall"] = false;
    return bridge::bare(caps);
}

bridge::Answer backend_version(bridge::Call&) {
    json::Value payload = json::Value::object();
    payload["version"] = tessalo::kVersion;
    return bridge::answer(commands::ok("后端版本已读取。", payload));
}

bridge::Answer open_external_url(bridge::Call& call) {
    auto url = call.string_arg("url");
    if (!url) return bridge::reject(url.error());
    auto outcome = commands::open_external_url(*url);
    if (!outcome.ok) return bridge::answer(commands::failed(std::move(outcome.message), std::move(outcome.payload)));
    return bridge::answer(commands::ok(std::move(outcome.message), std::move(outcome.payload)));
}

}  // namespace handlers
