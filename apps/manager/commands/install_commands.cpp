// Codex install commands of the other platform (fixed refusals here), and the entry-point
// bundle commands.

#include "manager/commands/install_commands.hpp"

#include <exception>

#include "tessalo/core/install/entrypoints.hpp"
#include "tessalo/core/runtime/runtime.hpp"

namespace {

constexpr const char* kInstallRefusal = "macOS 版本请按官方指引安装 Codex，再重新检测。";

/// Runs an entry-point operation on the blocking pool; a task that dies answers with the
/// action's label.
bridge::Answer run_entrypoint_action(const char* label, std::function<install::InstallActionResult()> action) {
    install::InstallActionResult result;
    try {
        result = runtime::spawn_blocking(std::move(action)).get();
    } catch (const std::exception& e) {
        result = install::install_background_failure(label, e.what());
    } catch (...) {
        result = install::install_background_failure(label, "unknown error");
    }
    return bridge::bare(result.to_json());
}

}  // namespace

namespace handlers {

bridge::Answer prepare_codex_install(bridge::Call&) {
    json::Value payload = json::Value::object();
    for (const char* key : {"installTicket", "componentId", "version", "platform", "arch"}) payload[key] = "";
    payload["fileSize"] = 0;
    for (const char* key : {"publisher", "installerMode", "installerFormat"}) payload[key] = "";
    payload["expiresAtUnix"] = 0;
    payload["compatibilityStatus"] = "";
    payload["currentWindowsBuild"] = 0;
    payload["minimumWindowsBuild"] = 0;
    return bridge::answer(commands::failed(kInstallRefusal, payload));
}

bridge::Answer install_codex_from_server(bridge::Call& call) {
    auto ticket = call.string_arg("installTicket");
    if (!ticket) return bridge::reject(ticket.error());
    json::Value payload = json::Value::object();
    payload["stage"] = "not_installed";
    payload["version"] = "";
    payload["installerPath"] = "";
    payload["codexAppPath"] = "";
    return bridge::answer(commands::failed(kInstallRefusal, payload));
}

bridge::Answer install_entrypoints(bridge::Call&) {
    return run_entrypoint_action("安装入口", [] { return install::install_entrypoints({}); });
}

bridge::Answer repair_shortcuts(bridge::Call&) {
    return run_entrypoint_action("修复快捷方式", [] { return install::repair_entrypoints({}); });
}

bridge::Answer uninstall_entrypoints(bridge::Call& call) {
    auto options = call.arg<install::InstallOptions>("options", install::InstallOptions::from_command);
    if (!options) return bridge::reject(options.error());
    return run_entrypoint_action("卸载入口", [opts = *options] { return install::uninstall_entrypoints(opts); });
}

}  // namespace handlers
