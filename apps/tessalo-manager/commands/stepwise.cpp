// The stepwise settings test: thin glue between the bridge and stepwise/.

#include "commands/stepwise.hpp"

#include "settings/backend_settings.hpp"
#include "stepwise/stepwise.hpp"

namespace handlers {

bridge::Answer test_stepwise_settings(bridge::Call& call) {
    auto settings = call.arg<settings::BackendSettings>("settings", settings::BackendSettings::from_command);
    if (!settings) return bridge::reject(settings.error());
    return bridge::answer(stepwise::test_stepwise_settings(*settings));
}

}  // namespace handlers
