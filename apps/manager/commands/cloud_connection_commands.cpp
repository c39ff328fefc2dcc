#include "manager/commands/cloud_connection_commands.hpp"

#include "manager/protocol/answers.hpp"
#include "tessalo/core/cloud_service/cloud_service.hpp"

namespace commands {
namespace {

CommandResult failure(const tessalo::Error& error) {
    return failed(error.message(), answers::to_json(answers::PelloryConnectionPayload{}));
}

}  // namespace

CommandResult provision_pellory_connection(const ProvisionPelloryConnectionRequest& request) {
    auto connection = cloud_service::provision(request.access_token);
    if (!connection) return failure(connection.error());
    return ok("Pellory连接已准备，启动 Codex 时写入本机配置。", answers::to_json(*connection));
}

CommandResult switch_pellory_channel(const SwitchPelloryChannelRequest& request) {
    auto connection = cloud_service::switch_channel(request.access_token, request.channel);
    if (!connection) return failure(connection.error());
    return ok("Pellory当前通道已切换。", answers::to_json(*connection));
}

CommandResult check_pellory_connection() {
    auto checked = cloud_service::check();
    if (!checked) return failure(checked.error());
    answers::PelloryConnectionPayload payload;
    payload.installation_id = checked->installation_id;
    switch (checked->state) {
        case cloud_service::LocalState::signed_out:
            return ok("请先登录Pellory", answers::to_json(payload));
        case cloud_service::LocalState::not_configured:
            return ok("Pellory尚未配置。", answers::to_json(payload));
        case cloud_service::LocalState::connected:
            break;
    }
    payload.connected = true;
    return ok("Pellory已连接。", answers::to_json(payload));
}

}  // namespace commands

namespace handlers {

bridge::Answer provision_pellory_connection(bridge::Call& call) {
    auto request = call.arg<commands::ProvisionPelloryConnectionRequest>("request",
                                                                         commands::decode_provision_pellory_connection_request);
    if (!request) return bridge::reject(request.error());
    return bridge::answer(commands::provision_pellory_connection(*request));
}

bridge::Answer switch_pellory_channel(bridge::Call& call) {
    auto request = call.arg<commands::SwitchPelloryChannelRequest>("request", commands::decode_switch_pellory_channel_request);
    if (!request) return bridge::reject(request.error());
    return bridge::answer(commands::switch_pellory_channel(*request));
}

bridge::Answer check_pellory_connection(bridge::Call&) { return bridge::answer(commands::check_pellory_connection()); }

}  // namespace handlers
