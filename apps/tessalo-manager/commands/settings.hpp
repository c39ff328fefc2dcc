#pragma once
// The settings commands.
// Bodies of this family's rows in commands/command_list.cpp.

#include "bridge/command_table.hpp"

namespace handlers {

[[nodiscard]] bridge::Answer load_settings(bridge::Call& call);
[[nodiscard]] bridge::Answer save_settings(bridge::Call& call);
[[nodiscard]] bridge::Answer reset_settings(bridge::Call& call);
[[nodiscard]] bridge::Answer reset_image_overlay_settings(bridge::Call& call);

}  // namespace handlers
