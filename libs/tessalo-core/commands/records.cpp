#include "commands/records.hpp"

namespace commands {

using detail::Field;
using detail::store;

// Each setter decodes one field's JSON value into the record.
#define TESSALO_FIELD(Record, member, required, decoder)                                        \
    Field<Record> {                                                                             \
        #member, required, [](Record& r, const json::Value& v) { return store(r.member, decoder(v)); } \
    }

Decoded<json::Value> decode_settings_shape(const json::Value& value) {
    if (!value.is_object() && !value.is_array()) return std::unexpected(invalid_type(value, "struct BackendSettings"));
    return value;
}

Decoded<LogRequest> decode_log_request(const json::Value& value) {
    static const Field<LogRequest> fields[] = {TESSALO_FIELD(LogRequest, lines, false, decode_u64)};
    return detail::decode_record(value, "LogRequest", fields);
}

Decoded<LaunchRequest> decode_launch_request(const json::Value& value) {
    static const Field<LaunchRequest> fields[] = {
        TESSALO_FIELD(LaunchRequest, appPath, false, decode_string),
        TESSALO_FIELD(LaunchRequest, debugPort, false, decode_u16),
        TESSALO_FIELD(LaunchRequest, helperPort, false, decode_u16),
    };
    return detail::decode_record(value, "LaunchRequest", fields);
}

Decoded<ContextSettingsRequest> decode_context_settings_request(const json::Value& value) {
    static const Field<ContextSettingsRequest> fields[] = {
        TESSALO_FIELD(ContextSettingsRequest, settings, true, decode_settings_shape),
    };
    return detail::decode_record(value, "ContextSettingsRequest", fields);
}

Decoded<ContextEntryRequest> decode_context_entry_request(const json::Value& value) {
    static const Field<ContextEntryRequest> fields[] = {
        TESSALO_FIELD(ContextEntryRequest, settings, true, decode_settings_shape),
        TESSALO_FIELD(ContextEntryRequest, kind, true, decode_string),
        TESSALO_FIELD(ContextEntryRequest, id, true, decode_string),
        TESSALO_FIELD(ContextEntryRequest, tomlBody, true, decode_string),
    };
    return detail::decode_record(value, "ContextEntryRequest", fields);
}

Decoded<ContextDeleteRequest> decode_context_delete_request(const json::Value& value) {
    static const Field<ContextDeleteRequest> fields[] = {
        TESSALO_FIELD(ContextDeleteRequest, settings, true, decode_settings_shape),
        TESSALO_FIELD(ContextDeleteRequest, kind, true, decode_string),
        TESSALO_FIELD(ContextDeleteRequest, id, true, decode_string),
    };
    return detail::decode_record(value, "ContextDeleteRequest", fields);
}

Decoded<SaveRelayFileRequest> decode_save_relay_file_request(const json::Value& value) {
    static const Field<SaveRelayFileRequest> fields[] = {
        TESSALO_FIELD(SaveRelayFileRequest, kind, true, decode_string),
        TESSALO_FIELD(SaveRelayFileRequest, contents, true, decode_string),
    };
    return detail::decode_record(value, "SaveRelayFileRequest", fields);
}

Decoded<RelayProfileSwitchRequest> decode_relay_profile_switch_request(const json::Value& value) {
    static const Field<RelayProfileSwitchRequest> fields[] = {
        TESSALO_FIELD(RelayProfileSwitchRequest, settings, true, decode_settings_shape),
        TESSALO_FIELD(RelayProfileSwitchRequest, previousActiveRelayId, false, decode_string),
    };
    return detail::decode_record(value, "RelayProfileSwitchRequest", fields);
}

Decoded<RemoveEnvConflictsRequest> decode_remove_env_conflicts_request(const json::Value& value) {
    static const Field<RemoveEnvConflictsRequest> fields[] = {
        TESSALO_FIELD(RemoveEnvConflictsRequest, names, true, decode_string_list),
    };
    return detail::decode_record(value, "RemoveEnvConflictsRequest", fields);
}

Decoded<BackfillRelayProfileRequest> decode_backfill_relay_profile_request(const json::Value& value) {
    static const Field<BackfillRelayProfileRequest> fields[] = {
        TESSALO_FIELD(BackfillRelayProfileRequest, settings, true, decode_settings_shape),
        TESSALO_FIELD(BackfillRelayProfileRequest, profileId, true, decode_string),
    };
    return detail::decode_record(value, "BackfillRelayProfileRequest", fields);
}

Decoded<ExtractRelayCommonConfigRequest> decode_extract_relay_common_config_request(const json::Value& value) {
    static const Field<ExtractRelayCommonConfigRequest> fields[] = {
        TESSALO_FIELD(ExtractRelayCommonConfigRequest, configContents, true, decode_string),
    };
    return detail::decode_record(value, "ExtractRelayCommonConfigRequest", fields);
}

Decoded<CheckAssistantUpdateRequest> decode_check_assistant_update_request(const json::Value& value) {
    static const Field<CheckAssistantUpdateRequest> fields[] = {
        TESSALO_FIELD(CheckAssistantUpdateRequest, automatic, true, decode_bool),
        TESSALO_FIELD(CheckAssistantUpdateRequest, force, false, decode_bool),
    };
    return detail::decode_record(value, "CheckAssistantUpdateRequest", fields);
}

Decoded<SnoozeAssistantUpdateRequest> decode_snooze_assistant_update_request(const json::Value& value) {
    static const Field<SnoozeAssistantUpdateRequest> fields[] = {
        TESSALO_FIELD(SnoozeAssistantUpdateRequest, version, true, decode_string),
    };
    return detail::decode_record(value, "SnoozeAssistantUpdateRequest", fields);
}

Decoded<CancelAssistantUpdateRequest> decode_cancel_assistant_update_request(const json::Value& value) {
    static const Field<CancelAssistantUpdateRequest> fields[] = {
        TESSALO_FIELD(CancelAssistantUpdateRequest, operationId, true, decode_string),
    };
    return detail::decode_record(value, "CancelAssistantUpdateRequest", fields);
}

Decoded<StartAssistantUpdateRequest> decode_start_assistant_update_request(const json::Value& value) {
    static const Field<StartAssistantUpdateRequest> fields[] = {
        TESSALO_FIELD(StartAssistantUpdateRequest, updateTicket, true, decode_string),
    };
    return detail::decode_record(value, "StartAssistantUpdateRequest", fields);
}

Decoded<ProvisionPelloryConnectionRequest> decode_provision_pellory_connection_request(const json::Value& value) {
    static const Field<ProvisionPelloryConnectionRequest> fields[] = {
        TESSALO_FIELD(ProvisionPelloryConnectionRequest, accessToken, true, decode_string),
    };
    return detail::decode_record(value, "ProvisionPelloryConnectionRequest", fields);
}

Decoded<SwitchPelloryChannelRequest> decode_switch_pellory_channel_request(const json::Value& value) {
    static const Field<SwitchPelloryChannelRequest> fields[] = {
        TESSALO_FIELD(SwitchPelloryChannelRequest, accessToken, true, decode_string),
        TESSALO_FIELD(SwitchPelloryChannelRequest, channel, true, decode_string),
    };
    return detail::decode_record(value, "SwitchPelloryChannelRequest", fields);
}

Decoded<DeleteLocalSessionRequest> decode_delete_local_session_request(const json::Value& value) {
    static const Field<DeleteLocalSessionRequest> fields[] = {
        TESSALO_FIELD(DeleteLocalSessionRequest, sessionId, true, decode_string),
        TESSALO_FIELD(DeleteLocalSessionRequest, title, false, decode_string),
        TESSALO_FIELD(DeleteLocalSessionRequest, dbPath, false, decode_optional_string),
    };
    return detail::decode_record(value, "DeleteLocalSessionRequest", fields);
}

Decoded<ExportLocalSessionRequest> decode_export_local_session_request(const json::Value& value) {
    static const Field<ExportLocalSessionRequest> fields[] = {
        TESSALO_FIELD(ExportLocalSessionRequest, sessionId, true, decode_string),
        TESSALO_FIELD(ExportLocalSessionRequest, title, false, decode_string),
        TESSALO_FIELD(ExportLocalSessionRequest, dbPath, false, decode_optional_string),
    };
    return detail::decode_record(value, "ExportLocalSessionRequest", fields);
}

namespace {

Decoded<std::vector<ExportLocalSessionRequest>> decode_export_session_list(const json::Value& value) {
    if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
    std::vector<ExportLocalSessionRequest> out;
    out.reserve(value.size());
    for (const auto& element : value) {
        auto decoded = decode_export_local_session_request(element);
        if (!decoded) return std::unexpected(std::move(decoded.error()));
        out.push_back(std::move(*decoded));
    }
    return out;
}

}  // namespace

Decoded<ExportLocalSessionsRequest> decode_export_local_sessions_request(const json::Value& value) {
    static const Field<ExportLocalSessionsRequest> fields[] = {
        TESSALO_FIELD(ExportLocalSessionsRequest, directory, true, decode_string),
        TESSALO_FIELD(ExportLocalSessionsRequest, sessions, false, decode_export_session_list),
    };
    return detail::decode_record(value, "ExportLocalSessionsRequest", fields);
}

#undef TESSALO_FIELD

}  // namespace commands
