#pragma once
// The last launch status `latest-status.json`, written by the companion runtime and only
// read here (the installation overview shows it).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "tessalo/base/result.hpp"
#include "tessalo/core/json/json.hpp"

namespace launch_status {

struct LaunchStatus {
    std::string status;
    std::string message;
    std::uint64_t started_at_ms = 0;
    std::optional<std::uint16_t> debug_port;
    std::optional<std::uint16_t> helper_port;
    std::optional<std::string> codex_app;

    friend bool operator==(const LaunchStatus&, const LaunchStatus&) = default;
};

/// The record as compact-JSON-ready value: all six keys in order, absent values as null.
[[nodiscard]] json::Value to_json(const LaunchStatus& status);

/// Parses a record; none for anything that is not one (not JSON, a required key missing,
/// a wrong type, a repeated key). Unknown keys are ignored.
[[nodiscard]] std::optional<LaunchStatus> parse(std::string_view text);

struct StatusStore {
    std::filesystem::path path;

    /// The store on `latest-status.json` in the application state directory.
    [[nodiscard]] static StatusStore default_store();

    /// None when the file is missing or malformed; "failed to read latest status {path}"
    /// (cause: the system error, or invalid UTF-8) when it cannot be read as text.
    [[nodiscard]] tessalo::Result<std::optional<LaunchStatus>> load_latest() const;
};

}  // namespace launch_status
