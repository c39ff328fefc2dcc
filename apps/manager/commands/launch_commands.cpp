// Launching the Codex app with the cloud configuration, choosing which app to use, and the
// native launch commands of the other platform (a fixed refusal here).

#include "manager/commands/launch_commands.hpp"

#include "tessalo/core/launch/launch.hpp"
#include "manager/protocol/command_result.hpp"
#include "manager/protocol/request_records.hpp"

namespace {

constexpr const char* kNativeLaunchRefusal = "请使用 Mac 首页启动入口；已有任务请先保存。";

bridge::Answer native_launch_refusal(bridge::Call& call) {
    auto request = call.arg<commands::LaunchRequest>("request", commands::decode_launch_request);
    if (!request) return bridge::reject(request.error());
    return bridge::answer(commands::failed(kNativeLaunchRefusal, json::Value::object()));
}

/// Both launch commands answer a sentence and an empty payload, whichever way they end.
bridge::Answer sentence_answer(const tessalo::Result<std::string>& outcome) {
    return bridge::answer(outcome ? commands::ok(*outcome, json::Value::object())
                                  : commands::failed(outcome.error().message(), json::Value::object()));
}

}  // namespace

namespace handlers {

bridge::Answer launch_macos_codex(bridge::Call& call) {
    auto model = call.string_arg("model");
    if (!model) return bridge::reject(model.error());
    return sentence_answer(launch::launch_macos_codex(*model));
}

bridge::Answer select_macos_codex(bridge::Call& call) {
    auto path = call.string_arg("path");
    if (!path) return bridge::reject(path.error());
    return sentence_answer(launch::select_macos_codex(*path));
}

bridge::Answer launch_codex_native(bridge::Call& call) { return native_launch_refusal(call); }

bridge::Answer restart_codex_native(bridge::Call& call) { return native_launch_refusal(call); }

}  // namespace handlers
