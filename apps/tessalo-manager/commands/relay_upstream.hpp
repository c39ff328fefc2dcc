#pragma once
// The upstream checks of a relay profile: model list, test request, provider doctor.
// Bodies of this family's rows in bridge/command_list.cpp.

#include "bridge/command_table.hpp"

namespace handlers {

[[nodiscard]] bridge::Answer fetch_relay_profile_models(bridge::Call& call);
[[nodiscard]] bridge::Answer diagnose_relay_profile(bridge::Call& call);
[[nodiscard]] bridge::Answer test_relay_profile(bridge::Call& call);

}  // namespace handlers
