// The upstream checks of a relay profile. The logic lives in
// commands/relay_upstream_commands; these handlers decode the `profile` and answer.

#include "commands/relay_upstream.hpp"

#include "commands/relay_upstream_commands.hpp"
#include "settings/relay_profile.hpp"

namespace handlers {

bridge::Answer fetch_relay_profile_models(bridge::Call& call) {
    auto profile = call.arg<settings::RelayProfile>("profile", settings::RelayProfile::from_command);
    if (!profile) return bridge::reject(profile.error());
    return bridge::answer(commands::fetch_relay_profile_models(*profile));
}

bridge::Answer diagnose_relay_profile(bridge::Call& call) {
    auto profile = call.arg<settings::RelayProfile>("profile", settings::RelayProfile::from_command);
    if (!profile) return bridge::reject(profile.error());
    return bridge::answer(commands::diagnose_relay_profile(*profile));
}

bridge::Answer test_relay_profile(bridge::Call& call) {
    auto profile = call.arg<settings::RelayProfile>("profile", settings::RelayProfile::from_command);
    if (!profile) return bridge::reject(profile.error());
    return bridge::answer(commands::test_relay_profile(*profile));
}

}  // namespace handlers
