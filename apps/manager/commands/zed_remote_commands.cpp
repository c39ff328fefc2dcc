#include "manager/commands/zed_remote_commands.hpp"

#include "manager/protocol/answers.hpp"
#include "tessalo/base/cat.hpp"
#include "tessalo/core/json/record_reader.hpp"
#include "tessalo/core/settings/zed_open_strategy.hpp"
#include "tessalo/data/zed_remote/zed_remote_launch.hpp"
#include "tessalo/data/zed_remote/zed_remote_list.hpp"
#include "tessalo/data/zed_remote/zed_remote_registry.hpp"

namespace commands {
namespace {

/// A text member of an answer object, or none.
const std::string* text_member(const json::Value& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return nullptr;
    return &it->get_ref<const std::string&>();
}

bool status_ok(const json::Value& answer) {
    const std::string* status = text_member(answer, "status");
    return status != nullptr && *status == "ok";
}

json::Value projects_payload(std::vector<answers::ZedRemoteProject> projects) {
    return answers::to_json(answers::ZedRemoteProjectsPayload{std::move(projects)});
}

}  // namespace

CommandResult open_zed_remote(const json::Value& payload) {
    const json::Value result = zed_remote::open_zed_remote(payload);
    auto strategy = settings::ZedOpenStrategy::add_to_focused_workspace;
    if (auto it = result.find("strategy"); it != result.end()) {
        if (auto read = settings::read_zed_open_strategy(*it)) strategy = *read;
    }
    answers::ZedRemoteOpenPayload open;
    if (const std::string* url = text_member(result, "url")) open.url = *url;
    open.strategy = std::string(settings::to_string(strategy));
    if (status_ok(result)) return ok("已在 Zed Remote 打开项目。", answers::to_json(open));
    const std::string* message = text_member(result, "message");
    return failed(message != nullptr ? *message : "无法在 Zed Remote 打开项目。", answers::to_json(open));
}

CommandResult list_zed_remote_projects() {
    const json::Value answer = zed_remote::registry::list_zed_remote_projects_response(json::Value::object());
    if (!status_ok(answer)) {
        const std::string* message = text_member(answer, "message");
        return failed(message != nullptr ? *message : "读取 Zed 远程项目失败。", projects_payload({}));
    }
    std::vector<answers::ZedRemoteProject> projects;
    if (auto it = answer.find("projects"); it != answer.end()) {
        auto read = json::read_list(*it, [](const json::Value& v) { return zed_remote::registry::read_project(v); });
        if (read) projects = std::move(*read);
    }
    const std::size_t count = projects.size();
    return ok(tessalo::cat("已读取 ", count, " 个 Zed 远程项目。"), projects_payload(std::move(projects)));
}

CommandResult forget_zed_remote_project(const std::string& id) {
    json::Value payload = json::Value::object();
    payload["id"] = id;
    const json::Value answer = zed_remote::registry::forget_zed_remote_project_response(payload);
    if (status_ok(answer)) return list_zed_remote_projects();
    const std::string* message = text_member(answer, "message");
    return failed(message != nullptr ? *message : "移除 Zed 远程项目失败。", projects_payload({}));
}

}  // namespace commands

namespace handlers {

bridge::Answer list_zed_remote_projects(bridge::Call&) { return bridge::answer(commands::list_zed_remote_projects()); }

bridge::Answer open_zed_remote(bridge::Call& call) {
    auto payload = call.value_arg("payload");
    if (!payload) return bridge::reject(payload.error());
    return bridge::answer(commands::open_zed_remote(*payload));
}

bridge::Answer forget_zed_remote_project(bridge::Call& call) {
    auto id = call.string_arg("id");
    if (!id) return bridge::reject(id.error());
    return bridge::answer(commands::forget_zed_remote_project(*id));
}

}  // namespace handlers
