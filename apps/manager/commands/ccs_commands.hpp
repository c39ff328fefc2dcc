#pragma once
// `load_ccs_providers` and `import_ccs_providers`: the cc-switch Codex providers, shown and
// imported as relay profiles (ccs_import/). Stored profiles are never replaced or changed.
// The `commands::` bodies answer the envelope; the `handlers::` rows of command_list.cpp
// take no argument and pass the envelope on.

#include "manager/bridge/command_table.hpp"
#include "manager/protocol/command_result.hpp"

namespace commands {

/// Payload {dbPath, providers}.
[[nodiscard]] CommandResult load_ccs_providers();
/// Payload: the settings payload after the import.
[[nodiscard]] CommandResult import_ccs_providers();

}  // namespace commands

namespace handlers {

[[nodiscard]] bridge::Answer load_ccs_providers(bridge::Call& call);
[[nodiscard]] bridge::Answer import_ccs_providers(bridge::Call& call);

}  // namespace handlers
