#pragma once
// The process environment, as one mutex-guarded snapshot taken at start.
//
// Nothing in the manager calls getenv/setenv directly: reads go through this snapshot and
// child processes receive `platform::env::snapshot()` as their explicit environment.
// Removing a variable (the environment-conflict removal) changes the snapshot only.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::env {

/// The value of `name`, or none when unset.
[[nodiscard]] std::optional<std::string> get(std::string_view name);
/// True when `name` is set (to any value, also empty).
[[nodiscard]] bool contains(std::string_view name);
/// Sets `name` in the snapshot (tests and start-up only).
void set(std::string_view name, std::string_view value);
/// Removes `name` from the snapshot; returns whether it was set.
bool remove(std::string_view name);
/// Every variable, sorted by name.
[[nodiscard]] std::map<std::string, std::string> all();
/// "NAME=value" entries for posix_spawn.
[[nodiscard]] std::vector<std::string> snapshot();
/// Re-reads the real process environment (called once at start; tests call it after
/// changing the real environment with setenv before any thread runs).
void reload();

}  // namespace platform::env
