// The stepwise settings test: thin glue between the bridge and stepwise/.

#include "manager/commands/stepwise_commands.hpp"

#include "manager/protocol/answers.hpp"
#include "manager/protocol/command_result.hpp"
#include "manager/protocol/settings_request.hpp"
#include "tessalo/core/settings/backend_settings.hpp"
#include "tessalo/core/stepwise/stepwise.hpp"

namespace handlers {

bridge::Answer test_stepwise_settings(bridge::Call& call) {
    auto settings = call.arg<settings::BackendSettings>("settings", commands::decode_settings_request);
    if (!settings) return bridge::reject(settings.error());
    auto outcome = stepwise::test_stepwise_settings(*settings);
    auto payload = answers::to_json(answers::StepwiseTestPayload{outcome.item_count, std::move(outcome.error)});
    return bridge::answer(outcome.ok ? commands::ok(std::move(outcome.message), std::move(payload))
                                     : commands::failed(std::move(outcome.message), std::move(payload)));
}

}  // namespace handlers
