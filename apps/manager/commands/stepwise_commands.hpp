#pragma once
// The stepwise settings test. Body of this family's row in commands/command_list.cpp.

#include "manager/bridge/command_table.hpp"

namespace handlers {

/// {settings}: sends the fixed test exchange with the given (unsaved) settings.
[[nodiscard]] bridge::Answer test_stepwise_settings(bridge::Call& call);

}  // namespace handlers
