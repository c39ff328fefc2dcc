#pragma once
// `load_ccs_providers` and `import_ccs_providers`: the cc-switch Codex providers, shown and
// imported as relay profiles (ccs_import/). Stored profiles are never replaced or changed.
//
// The bridge glue lives in ccs_providers.cpp beside this file.

#include "protocol/command_result.hpp"

namespace commands {

/// Payload {dbPath, providers}.
[[nodiscard]] CommandResult load_ccs_providers();
/// Payload: the settings payload after the import.
[[nodiscard]] CommandResult import_ccs_providers();

}  // namespace commands
