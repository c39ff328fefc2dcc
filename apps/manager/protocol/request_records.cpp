#include "manager/protocol/request_records.hpp"

#include "manager/protocol/settings_request.hpp"
#include "tessalo/core/json/record_reader.hpp"

namespace commands {

using json::field;
using json::RecordReader;
using json::required;
using tessalo::Result;

Result<json::Value> decode_settings_shape(const json::Value& value) {
    if (auto refused = refuse_settings_not_object(value)) return tessalo::fail(std::move(*refused));
    return value;
}

Result<LogRequest> decode_log_request(const json::Value& value) {
    static const RecordReader<LogRequest> reader("LogRequest", json::request_rules, {field("lines", &LogRequest::lines)});
    return reader.read(value);
}

Result<LaunchRequest> decode_launch_request(const json::Value& value) {
    static const RecordReader<LaunchRequest> reader("LaunchRequest", json::request_rules, {
        field("appPath", &LaunchRequest::app_path),
        field("debugPort", &LaunchRequest::debug_port),
        field("helperPort", &LaunchRequest::helper_port),
    });
    return reader.read(value);
}

Result<ContextSettingsRequest> decode_context_settings_request(const json::Value& value) {
    static const RecordReader<ContextSettingsRequest> reader("ContextSettingsRequest", json::request_rules, {
        required("settings", &ContextSettingsRequest::settings, decode_settings_shape),
    });
    return reader.read(value);
}

Result<ContextEntryRequest> decode_context_entry_request(const json::Value& value) {
    static const RecordReader<ContextEntryRequest> reader("ContextEntryRequest", json::request_rules, {
        required("settings", &ContextEntryRequest::settings, decode_settings_shape),
        required("kind", &ContextEntryRequest::kind),
        required("id", &ContextEntryRequest::id),
        required("tomlBody", &ContextEntryRequest::toml_body),
    });
    return reader.read(value);
}

Result<ContextDeleteRequest> decode_context_delete_request(const json::Value& value) {
    static const RecordReader<ContextDeleteRequest> reader("ContextDeleteRequest", json::request_rules, {
        required("settings", &ContextDeleteRequest::settings, decode_settings_shape),
        required("kind", &ContextDeleteRequest::kind),
        required("id", &ContextDeleteRequest::id),
    });
    return reader.read(value);
}

Result<SaveRelayFileRequest> decode_save_relay_file_request(const json::Value& value) {
    static const RecordReader<SaveRelayFileRequest> reader("SaveRelayFileRequest", json::request_rules, {
        required("kind", &SaveRelayFileRequest::kind),
        required("contents", &SaveRelayFileRequest::contents),
    });
    return reader.read(value);
}

Result<RelayProfileSwitchRequest> decode_relay_profile_switch_request(const json::Value& value) {
    static const RecordReader<RelayProfileSwitchRequest> reader("RelayProfileSwitchRequest", json::request_rules, {
        required("settings", &RelayProfileSwitchRequest::settings, decode_settings_shape),
        field("previousActiveRelayId", &RelayProfileSwitchRequest::previous_active_relay_id),
    });
    return reader.read(value);
}

Result<RemoveEnvConflictsRequest> decode_remove_env_conflicts_request(const json::Value& value) {
    static const RecordReader<RemoveEnvConflictsRequest> reader("RemoveEnvConflictsRequest", json::request_rules, {
        required("names", &RemoveEnvConflictsRequest::names),
    });
    return reader.read(value);
}

Result<BackfillRelayProfileRequest> decode_backfill_relay_profile_request(const json::Value& value) {
    static const RecordReader<BackfillRelayProfileRequest> reader("BackfillRelayProfileRequest", json::request_rules, {
        required("settings", &BackfillRelayProfileRequest::settings, decode_settings_shape),
        required("profileId", &BackfillRelayProfileRequest::profile_id),
    });
    return reader.read(value);
}

Result<ExtractRelayCommonConfigRequest> decode_extract_relay_common_config_request(const json::Value& value) {
    static const RecordReader<ExtractRelayCommonConfigRequest> reader("ExtractRelayCommonConfigRequest", json::request_rules, {
        required("configContents", &ExtractRelayCommonConfigRequest::config_contents),
    });
    return reader.read(value);
}

Result<CheckAssistantUpdateRequest> decode_check_assistant_update_request(const json::Value& value) {
    static const RecordReader<CheckAssistantUpdateRequest> reader("CheckAssistantUpdateRequest", json::request_rules, {
        required("automatic", &CheckAssistantUpdateRequest::automatic),
        field("force", &CheckAssistantUpdateRequest::force),
    });
    return reader.read(value);
}

Result<SnoozeAssistantUpdateRequest> decode_snooze_assistant_update_request(const json::Value& value) {
    static const RecordReader<SnoozeAssistantUpdateRequest> reader("SnoozeAssistantUpdateRequest", json::request_rules, {
        required("version", &SnoozeAssistantUpdateRequest::version),
    });
    return reader.read(value);
}

Result<CancelAssistantUpdateRequest> decode_cancel_assistant_update_request(const json::Value& value) {
    static const RecordReader<CancelAssistantUpdateRequest> reader("CancelAssistantUpdateRequest", json::request_rules, {
        required("operationId", &CancelAssistantUpdateRequest::operation_id),
    });
    return reader.read(value);
}

Result<StartAssistantUpdateRequest> decode_start_assistant_update_request(const json::Value& value) {
    static const RecordReader<StartAssistantUpdateRequest> reader("StartAssistantUpdateRequest", json::request_rules, {
        required("updateTicket", &StartAssistantUpdateRequest::update_ticket),
    });
    return reader.read(value);
}

Result<ProvisionPelloryConnectionRequest> decode_provision_pellory_connection_request(const json::Value& value) {
    static const RecordReader<ProvisionPelloryConnectionRequest> reader("ProvisionPelloryConnectionRequest",
                                                                        json::request_rules, {
        required("accessToken", &ProvisionPelloryConnectionRequest::access_token),
    });
    return reader.read(value);
}

Result<SwitchPelloryChannelRequest> decode_switch_pellory_channel_request(const json::Value& value) {
    static const RecordReader<SwitchPelloryChannelRequest> reader("SwitchPelloryChannelRequest", json::request_rules, {
        required("accessToken", &SwitchPelloryChannelRequest::access_token),
        required("channel", &SwitchPelloryChannelRequest::channel),
    });
    return reader.read(value);
}

Result<DeleteLocalSessionRequest> decode_delete_local_session_request(const json::Value& value) {
    static const RecordReader<DeleteLocalSessionRequest> reader("DeleteLocalSessionRequest", json::request_rules, {
        required("sessionId", &DeleteLocalSessionRequest::session_id),
        field("title", &DeleteLocalSessionRequest::title),
        field("dbPath", &DeleteLocalSessionRequest::db_path),
    });
    return reader.read(value);
}

Result<ExportLocalSessionRequest> decode_export_local_session_request(const json::Value& value) {
    static const RecordReader<ExportLocalSessionRequest> reader("ExportLocalSessionRequest", json::request_rules, {
        required("sessionId", &ExportLocalSessionRequest::session_id),
        field("title", &ExportLocalSessionRequest::title),
        field("dbPath", &ExportLocalSessionRequest::db_path),
    });
    return reader.read(value);
}

Result<ExportLocalSessionsRequest> decode_export_local_sessions_request(const json::Value& value) {
    static const RecordReader<ExportLocalSessionsRequest> reader("ExportLocalSessionsRequest", json::request_rules, {
        required("directory", &ExportLocalSessionsRequest::directory),
        field("sessions", &ExportLocalSessionsRequest::sessions,
              [](const json::Value& v) { return json::read_list(v, decode_export_local_session_request); }),
    });
    return reader.read(value);
}

}  // namespace commands
