#pragma once
// The clean-up every command storing user-edited settings runs before it saves, so what is
// stored has one shape whoever wrote it (the settings page, a switch, an import).

#include "tessalo/core/settings/backend_settings.hpp"

namespace relay_switch {

/// The Codex app path made canonical when it names a Codex app, the shared texts sanitised
/// and split into common and context parts, every profile normalised for storage (failures
/// logged), the shared part stripped from the profiles that use it, and the provider-sync
/// names cleaned.
[[nodiscard]] settings::BackendSettings normalize_settings_before_save(settings::BackendSettings settings);

}  // namespace relay_switch
