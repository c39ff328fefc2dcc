#pragma once
// The context entry commands: listing, adding and deleting the context entries of the
// settings passed in (nothing is stored: the caller saves the settings it gets back), and
// reading or syncing the context entries of the live config.toml. The `handlers::` rows of
// command_list.cpp decode the request and its settings and pass the envelope on.

#include <string>

#include "manager/bridge/command_table.hpp"
#include "manager/protocol/command_result.hpp"
#include "tessalo/core/settings/backend_settings.hpp"

namespace commands {

[[nodiscard]] CommandResult list_context_entries(settings::BackendSettings settings);
[[nodiscard]] CommandResult upsert_context_entry(settings::BackendSettings settings, const std::string& kind,
                                                 const std::string& id, const std::string& toml_body);
[[nodiscard]] CommandResult delete_context_entry(settings::BackendSettings settings, const std::string& kind,
                                                 const std::string& id);
[[nodiscard]] CommandResult read_live_context_entries();
/// Writes the settings' enabled context entries into the live config.toml, replaced whole
/// through a private temporary file (no backup: the entries come from the settings).
[[nodiscard]] CommandResult sync_live_context_entries(const settings::BackendSettings& settings);

}  // namespace commands

namespace handlers {

[[nodiscard]] bridge::Answer list_context_entries(bridge::Call& call);
[[nodiscard]] bridge::Answer upsert_context_entry(bridge::Call& call);
[[nodiscard]] bridge::Answer delete_context_entry(bridge::Call& call);
[[nodiscard]] bridge::Answer read_live_context_entries(bridge::Call& call);
[[nodiscard]] bridge::Answer sync_live_context_entries(bridge::Call& call);

}  // namespace handlers
