// Codex install and native launch commands of the other platform (fixed refusals here),
// and the entry-point bundle commands.

#include <exception>

#include "bridge/command_table.hpp"
#include "commands/records.hpp"
#include "install/entrypoints.hpp"
#include "overview/overview.hpp"
#include "runtime/runtime.hpp"

namespace {

constexpr const char* kInstallRefusal = "macOS 版本请按官方指引安装 Codex，再重新检测。";
constexpr const char* kNativeLaunchRefusal = "请使用 Mac 首页启动入口；已有任务请先保存。";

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

bridge::Answer native_launch_refusal(bridge::Call& call) {
    auto request = call.arg<commands::LaunchRequest>("request", commands::decode_launch_request);
    if (!request) return bridge::reject(request.error());
    return bridge::answer(commands::failed(kNativeLaunchRefusal, json::Value::object()));
}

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

bridge::Answer load_overview(bridge::Call&) {
    std::optional<commands::OverviewSnapshot> snapshot;
    try {
        snapshot = runtime::spawn_blocking([] { return commands::load_overview_payload(); }).get();
    } catch (...) {
        return bridge::answer(commands::failed("概览后台任务失败。", commands::overview_payload(std::nullopt)));
    }
    return bridge::answer(commands::ok("概览已加载。", commands::overview_payload(snapshot)));
}

const bridge::Registrar registrar{{
    {"load_overview", bridge::Exec::async_blocking, load_overview},
    {"prepare_codex_install", bridge::Exec::async, prepare_codex_install},
    {"install_codex_from_server", bridge::Exec::async, install_codex_from_server},
    {"launch_codex_native", bridge::Exec::async, native_launch_refusal},
    {"restart_codex_native", bridge::Exec::async, native_launch_refusal},
    {"install_entrypoints", bridge::Exec::async_blocking, install_entrypoints},
    {"repair_shortcuts", bridge::Exec::async_blocking, repair_shortcuts},
    {"uninstall_entrypoints", bridge::Exec::async_blocking, uninstall_entrypoints},
}};

}  // namespace
