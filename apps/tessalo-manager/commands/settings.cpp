// The settings commands: thin glue between the bridge and commands/settings_commands.

#include "commands/settings.hpp"

#include "commands/settings_commands.hpp"

namespace handlers {

bridge::Answer load_settings(bridge::Call&) { return bridge::answer(commands::load_settings()); }

bridge::Answer save_settings(bridge::Call& call) {
    auto settings = call.arg<settings::BackendSettings>("settings", settings::BackendSettings::from_command);
    if (!settings) return bridge::reject(settings.error());
    return bridge::answer(commands::save_settings(std::move(*settings)));
}

bridge::Answer reset_settings(bridge::Call&) { return bridge::answer(commands::reset_settings()); }

bridge::Answer reset_image_overlay_settings(bridge::Call&) {
    return bridge::answer(commands::reset_image_overlay_settings());
}

}  // namespace handlers
