// The settings commands: thin glue between the bridge and commands/settings_commands.

#include "bridge/command_table.hpp"
#include "commands/settings_commands.hpp"

namespace {

bridge::Answer save_settings(bridge::Call& call) {
    auto settings = call.arg<settings::BackendSettings>("settings", settings::BackendSettings::from_command);
    if (!settings) return bridge::reject(settings.error());
    return bridge::answer(commands::save_settings(std::move(*settings)));
}

const bridge::Registrar registrar{{
    {"load_settings", bridge::Exec::sync, [](bridge::Call&) { return bridge::answer(commands::load_settings()); }},
    {"save_settings", bridge::Exec::sync, save_settings},
    {"reset_settings", bridge::Exec::sync, [](bridge::Call&) { return bridge::answer(commands::reset_settings()); }},
    {"reset_image_overlay_settings", bridge::Exec::sync,
     [](bridge::Call&) { return bridge::answer(commands::reset_image_overlay_settings()); }},
}};

}  // namespace
