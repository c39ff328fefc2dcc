#pragma once
// The context entry commands: list, add or replace, delete (on the settings passed in),
// read and sync (on the live config.toml).
// Bodies of this family's rows in commands/command_list.cpp.

#include "bridge/command_table.hpp"

namespace handlers {

[[nodiscard]] bridge::Answer list_context_entries(bridge::Call& call);
[[nodiscard]] bridge::Answer upsert_context_entry(bridge::Call& call);
[[nodiscard]] bridge::Answer delete_context_entry(bridge::Call& call);
[[nodiscard]] bridge::Answer read_live_context_entries(bridge::Call& call);
[[nodiscard]] bridge::Answer sync_live_context_entries(bridge::Call& call);

}  // namespace handlers
