#pragma once
// The self-update commands: check, start, status, cancel, snooze.
// Bodies of this family's rows in bridge/command_list.cpp.

#include "bridge/command_table.hpp"

namespace handlers {

[[nodiscard]] bridge::Answer check_assistant_update(bridge::Call& call);
[[nodiscard]] bridge::Answer start_assistant_update(bridge::Call& call);
[[nodiscard]] bridge::Answer assistant_update_status(bridge::Call& call);
[[nodiscard]] bridge::Answer cancel_assistant_update(bridge::Call& call);
[[nodiscard]] bridge::Answer snooze_assistant_update(bridge::Call& call);

}  // namespace handlers
