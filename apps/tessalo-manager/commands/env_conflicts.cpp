// The environment-conflict commands. The logic lives in commands/env_conflict_commands;
// these handlers decode the request and answer.

#include "commands/env_conflicts.hpp"

#include "commands/env_conflict_commands.hpp"
#include "commands/records.hpp"

namespace handlers {

bridge::Answer check_env_conflicts(bridge::Call&) { return bridge::answer(commands::check_env_conflicts()); }

bridge::Answer remove_env_conflicts(bridge::Call& call) {
    auto request = call.arg<commands::RemoveEnvConflictsRequest>("request", commands::decode_remove_env_conflicts_request);
    if (!request) return bridge::reject(request.error());
    return bridge::answer(commands::remove_env_conflicts(*request));
}

}  // namespace handlers
