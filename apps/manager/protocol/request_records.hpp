#pragma once
// Request records of the command bridge: the values commands take under one key (most
// often `request`), decoded leniently before the command runs.
//
// Every record is read by json::RecordReader with `json::request_rules`: an object or an
// array of the fields in declaration order (the array may stop early only where every
// remaining field has a default), keys that are not fields skipped, an absent required
// field "missing field `<key>`" (the first one in field order), null refused for every
// field except `dbPath` (a default applies only to an absent key), the first error ending
// the reading.
//
// `BackendSettings` members stay raw JSON here (checked to be an object): the command's
// handler checks and decodes them (settings_request.hpp) before the command runs.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tessalo/base/result.hpp"
#include "tessalo/core/json/json.hpp"

namespace commands {

struct LogRequest {
    std::uint64_t lines = 200;
};

struct LaunchRequest {
    std::string app_path;
    std::uint16_t debug_port = 9229;
    std::uint16_t helper_port = 57321;
};

struct ContextSettingsRequest {
    json::Value settings;
};

struct ContextEntryRequest {
    json::Value settings;
    std::string kind;
    std::string id;
    std::string toml_body;
};

struct ContextDeleteRequest {
    json::Value settings;
    std::string kind;
    std::string id;
};

struct SaveRelayFileRequest {
    std::string kind;
    std::string contents;
};

struct RelayProfileSwitchRequest {
    json::Value settings;
    std::string previous_active_relay_id;
};

struct RemoveEnvConflictsRequest {
    std::vector<std::string> names;
};

struct BackfillRelayProfileRequest {
    json::Value settings;
    std::string profile_id;
};

struct ExtractRelayCommonConfigRequest {
    std::string config_contents;
};

struct ProvisionPelloryConnectionRequest {
    std::string access_token;
};

struct SwitchPelloryChannelRequest {
    std::string access_token;
    std::string channel;
};

struct DeleteLocalSessionRequest {
    std::string session_id;
    std::string title;
    std::optional<std::string> db_path;
};

/// One element of `sessions`: the same fields and rules as DeleteLocalSessionRequest.
struct ExportLocalSessionRequest {
    std::string session_id;
    std::string title;
    std::optional<std::string> db_path;
};

/// The self-update requests.
struct CheckAssistantUpdateRequest {
    bool automatic = false;
    bool force = false;  ///< false when absent
};

struct SnoozeAssistantUpdateRequest {
    std::string version;
};

struct CancelAssistantUpdateRequest {
    std::string operation_id;
};

struct StartAssistantUpdateRequest {
    std::string update_ticket;
};

struct ExportLocalSessionsRequest {
    std::string directory;
    std::vector<ExportLocalSessionRequest> sessions;
};

[[nodiscard]] tessalo::Result<LogRequest> decode_log_request(const json::Value& value);
[[nodiscard]] tessalo::Result<LaunchRequest> decode_launch_request(const json::Value& value);
[[nodiscard]] tessalo::Result<ContextSettingsRequest> decode_context_settings_request(const json::Value& value);
[[nodiscard]] tessalo::Result<ContextEntryRequest> decode_context_entry_request(const json::Value& value);
[[nodiscard]] tessalo::Result<ContextDeleteRequest> decode_context_delete_request(const json::Value& value);
[[nodiscard]] tessalo::Result<SaveRelayFileRequest> decode_save_relay_file_request(const json::Value& value);
[[nodiscard]] tessalo::Result<RelayProfileSwitchRequest> decode_relay_profile_switch_request(const json::Value& value);
[[nodiscard]] tessalo::Result<RemoveEnvConflictsRequest> decode_remove_env_conflicts_request(const json::Value& value);
[[nodiscard]] tessalo::Result<BackfillRelayProfileRequest> decode_backfill_relay_profile_request(const json::Value& value);
[[nodiscard]] tessalo::Result<ExtractRelayCommonConfigRequest> decode_extract_relay_common_config_request(const json::Value& value);
[[nodiscard]] tessalo::Result<ProvisionPelloryConnectionRequest> decode_provision_pellory_connection_request(const json::Value& value);
[[nodiscard]] tessalo::Result<SwitchPelloryChannelRequest> decode_switch_pellory_channel_request(const json::Value& value);
[[nodiscard]] tessalo::Result<DeleteLocalSessionRequest> decode_delete_local_session_request(const json::Value& value);
[[nodiscard]] tessalo::Result<ExportLocalSessionRequest> decode_export_local_session_request(const json::Value& value);
[[nodiscard]] tessalo::Result<ExportLocalSessionsRequest> decode_export_local_sessions_request(const json::Value& value);
[[nodiscard]] tessalo::Result<CheckAssistantUpdateRequest> decode_check_assistant_update_request(const json::Value& value);
[[nodiscard]] tessalo::Result<SnoozeAssistantUpdateRequest> decode_snooze_assistant_update_request(const json::Value& value);
[[nodiscard]] tessalo::Result<CancelAssistantUpdateRequest> decode_cancel_assistant_update_request(const json::Value& value);
[[nodiscard]] tessalo::Result<StartAssistantUpdateRequest> decode_start_assistant_update_request(const json::Value& value);

/// A `BackendSettings` member: an object, kept as it is.
[[nodiscard]] tessalo::Result<json::Value> decode_settings_shape(const json::Value& value);

}  // namespace commands
