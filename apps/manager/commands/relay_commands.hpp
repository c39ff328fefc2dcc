#pragma once
// The relay injection commands: status, apply, pure API, clear, switch, back-fill and the
// raw read and save of the live files, and splitting a configuration into its common and
// profile parts. The writers themselves live in relay_config/ and relay_switch/; these
// bodies choose the writer, log the request and the outcome, and build the answer from the
// status read back after every write. The `handlers::` rows of command_list.cpp decode the
// request (and the settings inside it) and pass the envelope on.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tessalo/base/fault_lock.hpp"
#include "manager/bridge/command_table.hpp"
#include "tessalo/base/result.hpp"
#include "manager/protocol/answers.hpp"
#include "manager/protocol/command_result.hpp"
#include "tessalo/core/relay_config/relay_status.hpp"
#include "tessalo/core/settings/backend_settings.hpp"

namespace commands {

/// The proxy marker searched for in a profile's configuration for the request event.
inline constexpr std::string_view k_relay_proxy_marker = "127.0.0.1:57321";

/// The process-wide relay switch lock, under the common policy for a fault under a lock
/// (`tessalo/base/fault_lock.hpp`): broken once a switch ended abnormally while holding it; from
/// then on every switch answers `relay_config::texts::broken_switch_lock` until the manager
/// restarts.
[[nodiscard]] tessalo::FaultLock& relay_switch_mutex();

void log_relay_apply_request(std::string_view event, std::string_view active_relay_id,
                             const settings::RelayProfile& profile);
void log_relay_apply_result(std::string_view event, const settings::RelayProfile& profile,
                            const relay_config::RelayStatus& status, const std::optional<std::string>& backup_path,
                            const std::optional<std::string>& error);

/// The eight members of `RelayPayload`.
[[nodiscard]] answers::RelayPayload relay_payload(const relay_config::RelayStatus& status,
                                                  std::optional<std::string> backup_path);
/// {settings, relay, settingsPath, userScripts}.
[[nodiscard]] json::Value relay_switch_payload(const settings::BackendSettings& settings,
                                               const relay_config::RelayStatus& status,
                                               std::optional<std::string> backup_path);
/// The two paths and the two files' contents (missing: empty); the first read failure
/// is the error.
[[nodiscard]] tessalo::Result<answers::RelayFilesPayload> relay_files_payload_from_home(
    const std::filesystem::path& codex_home);

[[nodiscard]] CommandResult relay_status();
[[nodiscard]] CommandResult apply_relay_injection();
[[nodiscard]] CommandResult apply_pure_api_injection();
[[nodiscard]] CommandResult clear_relay_injection();
[[nodiscard]] CommandResult switch_relay_profile(settings::BackendSettings settings,
                                                 const std::string& previous_active_relay_id);
[[nodiscard]] CommandResult backfill_relay_profile_from_live(settings::BackendSettings settings,
                                                             const std::string& profile_id);
/// Settles what an interrupted switch or write left in `home` before a command that only
/// reads the live pair (best effort; nothing is created where no commit left its journal).
void settle_before_reading(const std::filesystem::path& home);

[[nodiscard]] CommandResult read_relay_files();
[[nodiscard]] CommandResult save_relay_file(const std::string& kind, const std::string& contents);
[[nodiscard]] CommandResult extract_relay_common_config(const std::string& config_contents);

}  // namespace commands

namespace handlers {

/// The settings inside a relay or context request, checked at the edge and decoded by the
/// settings record's own rules (manager/protocol/settings_request.hpp); a failure is the
/// same rejection as a request that does not decode.
[[nodiscard]] std::expected<settings::BackendSettings, std::string> request_settings(bridge::Call& call,
                                                                                     const json::Value& raw);

[[nodiscard]] bridge::Answer relay_status(bridge::Call& call);
[[nodiscard]] bridge::Answer apply_relay_injection(bridge::Call& call);
[[nodiscard]] bridge::Answer apply_pure_api_injection(bridge::Call& call);
[[nodiscard]] bridge::Answer clear_relay_injection(bridge::Call& call);
[[nodiscard]] bridge::Answer switch_relay_profile(bridge::Call& call);
[[nodiscard]] bridge::Answer read_relay_files(bridge::Call& call);
[[nodiscard]] bridge::Answer save_relay_file(bridge::Call& call);
[[nodiscard]] bridge::Answer extract_relay_common_config(bridge::Call& call);
[[nodiscard]] bridge::Answer backfill_relay_profile_from_live(bridge::Call& call);

}  // namespace handlers
