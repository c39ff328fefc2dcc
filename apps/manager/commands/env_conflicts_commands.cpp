// The environment-conflict commands: decode the request, call env_conflicts/, answer.

#include "manager/commands/env_conflicts_commands.hpp"

#include "tessalo/core/env_conflicts/env_conflicts.hpp"
#include "tessalo/core/paths/paths.hpp"
#include "manager/protocol/answers.hpp"
#include "manager/protocol/command_result.hpp"
#include "manager/protocol/request_records.hpp"

namespace {

/// The removal with the backup folder created only when a confirmed name is left.
tessalo::Result<env_conflicts::RemovalResult> remove_confirmed(const std::vector<std::string>& names) {
    if (env_conflicts::normalized_conflict_names(names).empty()) return env_conflicts::RemovalResult{};
    auto dir = paths::ensure_backups_dir();
    if (!dir) return tessalo::fail(dir.error());
    return env_conflicts::remove_env_conflicts(names, *dir);
}

}  // namespace

namespace handlers {

bridge::Answer check_env_conflicts(bridge::Call&) {
    answers::EnvConflictsPayload payload{env_conflicts::detect_env_conflicts()};
    std::string message = payload.conflicts.empty() ? "未检测到会覆盖 Codex 供应商配置的 OPENAI 环境变量。"
                                                     : "检测到可能覆盖 Codex 供应商配置的 OPENAI 环境变量。";
    return bridge::answer(commands::ok(std::move(message), answers::to_json(payload)));
}

bridge::Answer remove_env_conflicts(bridge::Call& call) {
    auto request = call.arg<commands::RemoveEnvConflictsRequest>("request", commands::decode_remove_env_conflicts_request);
    if (!request) return bridge::reject(request.error());
    auto removed = remove_confirmed(request->names);
    if (!removed) {
        answers::RemoveEnvConflictsPayload payload{{}, std::nullopt, env_conflicts::detect_env_conflicts()};
        return bridge::answer(commands::failed(std::string("删除环境变量失败：").append(removed.error().message()),
                                               answers::to_json(payload)));
    }
    answers::RemoveEnvConflictsPayload payload{std::move(removed->removed), std::move(removed->backup_path),
                                               env_conflicts::detect_env_conflicts()};
    return bridge::answer(commands::ok("环境变量已按确认项删除；重新启动 Codex 后生效。", answers::to_json(payload)));
}

}  // namespace handlers
