#pragma once
// The common configuration and context entry commands: splitting a configuration into its
// common and profile parts, listing, adding and deleting the context entries of the
// settings passed in (nothing is stored: the caller saves the settings it gets back), and
// reading or syncing the context entries of the live config.toml.
//
// The bridge glue lives in context_entries.cpp beside this file.

#include <string>

#include "protocol/command_result.hpp"
#include "settings/backend_settings.hpp"

namespace commands {

[[nodiscard]] CommandResult extract_relay_common_config(const std::string& config_contents);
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
