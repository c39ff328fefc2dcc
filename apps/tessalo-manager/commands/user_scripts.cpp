// The user-script commands and the skills hub page: thin glue between the bridge and
// commands/user_script_commands and commands/open_url.

#include "commands/user_scripts.hpp"

#include "commands/open_url.hpp"
#include "commands/user_script_commands.hpp"

namespace handlers {

bridge::Answer set_user_script_enabled(bridge::Call& call) {
    auto key = call.string_arg("key");
    if (!key) return bridge::reject(key.error());
    auto enabled = call.bool_arg("enabled");
    if (!enabled) return bridge::reject(enabled.error());
    return bridge::answer(commands::set_user_script_enabled(*key, *enabled));
}

bridge::Answer delete_user_script(bridge::Call& call) {
    auto key = call.string_arg("key");
    if (!key) return bridge::reject(key.error());
    return bridge::answer(commands::delete_user_script(*key));
}

bridge::Answer open_vantrel_skill(bridge::Call& call) {
    auto id = call.string_arg("skillId");
    if (!id) return bridge::reject(id.error());
    auto outcome = commands::open_skill_page(*id);
    if (!outcome.ok) return bridge::answer(commands::failed(std::move(outcome.message), std::move(outcome.payload)));
    return bridge::answer(commands::ok(std::move(outcome.message), std::move(outcome.payload)));
}

}  // namespace handlers
