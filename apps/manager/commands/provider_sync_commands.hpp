#pragma once
// The provider-sync commands (`sync_providers_now`, `load_provider_sync_targets`) and the
// settings they keep: the targets of synced runs and the names the user added by hand.
// Bodies of this family's rows in commands/command_list.cpp; the run itself is
// libs/tessalo/data/provider_sync.

#include <string>
#include <vector>

#include "manager/bridge/command_table.hpp"
#include "manager/protocol/command_result.hpp"
#include "tessalo/data/provider_sync/provider_sync.hpp"
#include "tessalo/core/settings/backend_settings.hpp"

namespace commands {

/// Remembers `name` (trimmed; blank names are not stored) as the last selected and a saved
/// target. A settings load or save that fails is dropped.
void persist_provider_sync_selection(const std::string& name);

/// Adds the names kept in the settings to `list` with the source "manual", marks
/// `is_manual` and `is_saved`, and sorts the targets again.
void merge_manual_provider_sync_targets(provider_sync::ProviderSyncTargetList& list,
                                        const std::vector<std::string>& names,
                                        const settings::BackendSettings& settings);

/// The answer of a finished run: ok for a run that completed (also when nothing was to
/// do), failed with the run's reason for one that did not; the run's fields either way.
[[nodiscard]] CommandResult provider_sync_answer(const provider_sync::ProviderSyncResult& result);

}  // namespace commands

namespace handlers {

[[nodiscard]] bridge::Answer sync_providers_now(bridge::Call& call);
[[nodiscard]] bridge::Answer load_provider_sync_targets(bridge::Call& call);

}  // namespace handlers
