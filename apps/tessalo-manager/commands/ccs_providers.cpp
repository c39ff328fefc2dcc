// The cc-switch commands. The logic lives in commands/ccs_commands; these take no argument.

#include "commands/ccs_providers.hpp"

#include "commands/ccs_commands.hpp"

namespace handlers {

bridge::Answer load_ccs_providers(bridge::Call&) { return bridge::answer(commands::load_ccs_providers()); }

bridge::Answer import_ccs_providers(bridge::Call&) { return bridge::answer(commands::import_ccs_providers()); }

}  // namespace handlers
