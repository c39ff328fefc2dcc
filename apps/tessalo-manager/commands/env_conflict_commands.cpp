#include "commands/env_conflict_commands.hpp"

#include "env_conflicts/env_conflicts.hpp"
#include "paths/paths.hpp"

namespace commands {

CommandResult check_env_conflicts() {
    answers::EnvConflictsPayload payload{env_conflicts::detect_env_conflicts()};
    std::string message = payload.conflicts.empty() ? "未检测到会覆盖 Codex 供应商配置的 OPENAI 环境变量。"
                                                     : "检测到可能覆盖 Codex 供应商配置的 OPENAI 环境变量。";
    return ok(std::move(message), answers::to_json(payload));
}

CommandResult remove_env_conflicts(const RemoveEnvConflictsRequest& request) {
    auto run = [&]() -> tessalo::Result<env_conflicts::RemovalResult> {
        // Nothing is created when no confirmed name is left.
        if (env_conflicts::normalized_conflict_names(request.names).empty()) return env_conflicts::RemovalResult{};
        auto dir = paths::ensure_backups_dir();
        if (!dir) return tessalo::fail(dir.error());
        return env_conflicts::remove_env_conflicts(request.names, *dir);
    };
    auto removed = run();
    if (!removed) {
        answers::RemoveEnvConflictsPayload payload{{}, std::nullopt, env_conflicts::detect_env_conflicts()};
        return failed(std::string("删除环境变量失败：").append(removed.error().message()), answers::to_json(payload));
    }
    answers::RemoveEnvConflictsPayload payload{std::move(removed->removed), std::move(removed->backup_path),
                                               env_conflicts::detect_env_conflicts()};
    return ok("环境变量已按确认项删除；重新启动 Codex 后生效。", answers::to_json(payload));
}

}  // namespace commands
