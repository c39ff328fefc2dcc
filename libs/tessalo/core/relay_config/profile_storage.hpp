#pragma once
// The canonical stored form of a relay profile, applied to every profile on every load
// and save of the settings.

#include "tessalo/base/result.hpp"
#include "tessalo/core/settings/relay_profile.hpp"

namespace relay_config {

/// Brings one profile into its stored form: windows written as model-list suffixes move
/// into `modelWindows`; an official profile without the mixed key keeps only a ChatGPT
/// login; every other profile gets its configuration completed and its legacy model,
/// base URL and key refreshed from its texts. On an error the profile keeps the changes
/// made before the failing step.
[[nodiscard]] tessalo::Result<void> normalize_relay_profile_for_storage(settings::RelayProfile& profile);

}  // namespace relay_config
