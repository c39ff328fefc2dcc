#include "manager/protocol/answers.hpp"

#include "tessalo/core/json/record_reader.hpp"

// Every answer is written by its record's one table of fields (key, member, writer); empty
// optionals are written as null, since the console reads every key of an answer.

namespace answers {
namespace {

/// Domain records whose answer writer lives here, not beside the record.
template <class T>
json::Value each(const std::vector<T>& items) {
    json::Value out = json::Value::array();
    for (const auto& item : items) out.push_back(to_json(item));
    return out;
}

/// Sessions handed over by their owner: none yet is an empty list.
json::Value sessions_or_empty(const json::Value& sessions) {
    return sessions.is_null() ? json::Value::array() : sessions;
}

}  // namespace

json::Value to_json(const LogsPayload& p) {
    static const json::RecordTable<LogsPayload> table("LogsPayload", json::answer_rules, {
        json::field("path", &LogsPayload::path),
        json::field("text", &LogsPayload::text),
        json::field("lines", &LogsPayload::lines),
    });
    return table.write(p);
}

json::Value to_json(const RelayPayload& p) {
    static const json::RecordTable<RelayPayload> table("RelayPayload", json::answer_rules, {
        json::field("authenticated", &RelayPayload::authenticated),
        json::field("authSource", &RelayPayload::auth_source),
        json::field("accountLabel", &RelayPayload::account_label),
        json::field("configPath", &RelayPayload::config_path),
        json::field("configured", &RelayPayload::configured),
        json::field("requiresOpenaiAuth", &RelayPayload::requires_openai_auth),
        json::field("hasBearerToken", &RelayPayload::has_bearer_token),
        json::field("backupPath", &RelayPayload::backup_path),
    });
    return table.write(p);
}

json::Value to_json(const WatcherPayload& p) {
    static const json::RecordTable<WatcherPayload> table("WatcherPayload", json::answer_rules, {
        json::field("enabled", &WatcherPayload::enabled),
        json::field("disabled_flag", &WatcherPayload::disabled_flag),
    });
    return table.write(p);
}

json::Value to_json(const SettingsPayload& p) {
    static const json::RecordTable<SettingsPayload> table("SettingsPayload", json::answer_rules, {
        json::field("settings", &SettingsPayload::settings),
        json::field("settings_path", &SettingsPayload::settings_path),
        json::field("user_scripts", &SettingsPayload::user_scripts),
    });
    return table.write(p);
}

json::Value to_json(const RelayFilesPayload& p) {
    static const json::RecordTable<RelayFilesPayload> table("RelayFilesPayload", json::answer_rules, {
        json::field("configPath", &RelayFilesPayload::config_path),
        json::field("authPath", &RelayFilesPayload::auth_path),
        json::field("configContents", &RelayFilesPayload::config_contents),
        json::field("authContents", &RelayFilesPayload::auth_contents),
    });
    return table.write(p);
}

json::Value to_json(const DiagnosticsPayload& p) {
    static const json::RecordTable<DiagnosticsPayload> table("DiagnosticsPayload", json::answer_rules, {
        json::field("report", &DiagnosticsPayload::report),
    });
    return table.write(p);
}

json::Value to_json(const RelaySwitchPayload& p) {
    static const json::RecordTable<RelaySwitchPayload> table("RelaySwitchPayload", json::answer_rules, {
        json::field("settings", &RelaySwitchPayload::settings),
        json::field("relay", &RelaySwitchPayload::relay),
        json::field("settingsPath", &RelaySwitchPayload::settings_path),
        json::field("userScripts", &RelaySwitchPayload::user_scripts),
    });
    return table.write(p);
}

json::Value to_json(const CcsProviderImport& p) {
    static const json::RecordTable<CcsProviderImport> table("CcsProviderImport", json::answer_rules, {
        json::field("sourceId", &CcsProviderImport::source_id),
        json::field("name", &CcsProviderImport::name),
        json::field("baseUrl", &CcsProviderImport::base_url),
        json::field("apiKey", &CcsProviderImport::api_key),
        json::field("protocol", &CcsProviderImport::protocol),
        json::field("configContents", &CcsProviderImport::config_contents),
        json::field("authContents", &CcsProviderImport::auth_contents),
    });
    return table.write(p);
}

json::Value to_json(const CcsProvidersPayload& p) {
    static const json::RecordTable<CcsProvidersPayload> table("CcsProvidersPayload", json::answer_rules, {
        json::field("dbPath", &CcsProvidersPayload::db_path),
        json::written("providers", &CcsProvidersPayload::providers, each<CcsProviderImport>),
    });
    return table.write(p);
}

json::Value to_json(const EnvConflictRemoval& p) {
    static const json::RecordTable<EnvConflictRemoval> table("EnvConflictRemoval", json::answer_rules, {
        json::field("name", &EnvConflictRemoval::name),
        json::field("removedProcess", &EnvConflictRemoval::removed_process),
        json::field("removedUser", &EnvConflictRemoval::removed_user),
    });
    return table.write(p);
}

json::Value to_json(const EnvConflictsPayload& p) {
    static const json::RecordTable<EnvConflictsPayload> table("EnvConflictsPayload", json::answer_rules, {
        json::field("conflicts", &EnvConflictsPayload::conflicts),
    });
    return table.write(p);
}

json::Value to_json(const RemoveEnvConflictsPayload& p) {
    static const json::RecordTable<RemoveEnvConflictsPayload> table("RemoveEnvConflictsPayload", json::answer_rules, {
        json::written("removed", &RemoveEnvConflictsPayload::removed, each<EnvConflictRemoval>),
        json::field("backupPath", &RemoveEnvConflictsPayload::backup_path),
        json::field("remaining", &RemoveEnvConflictsPayload::remaining),
    });
    return table.write(p);
}

json::Value to_json(const StepwiseTestPayload& p) {
    static const json::RecordTable<StepwiseTestPayload> table("StepwiseTestPayload", json::answer_rules, {
        json::field("itemCount", &StepwiseTestPayload::item_count),
        json::field("error", &StepwiseTestPayload::error),
    });
    return table.write(p);
}

json::Value to_json(const LocalSessionsPayload& p) {
    static const json::RecordTable<LocalSessionsPayload> table("LocalSessionsPayload", json::answer_rules, {
        json::field("dbPath", &LocalSessionsPayload::db_path),
        json::field("dbPaths", &LocalSessionsPayload::db_paths),
        json::written("sessions", &LocalSessionsPayload::sessions, sessions_or_empty),
    });
    return table.write(p);
}

json::Value to_json(const ZedRemoteOpenPayload& p) {
    static const json::RecordTable<ZedRemoteOpenPayload> table("ZedRemoteOpenPayload", json::answer_rules, {
        json::field("url", &ZedRemoteOpenPayload::url),
        json::field("strategy", &ZedRemoteOpenPayload::strategy),
    });
    return table.write(p);
}

json::Value to_json(const CodexContextEntry& p) { return p.to_json(); }

json::Value to_json(const CodexContextEntries& p) { return p.to_json(); }

json::Value to_json(const ContextEntriesPayload& p) {
    static const json::RecordTable<ContextEntriesPayload> table("ContextEntriesPayload", json::answer_rules, {
        json::field("settings", &ContextEntriesPayload::settings),
        json::field("entries", &ContextEntriesPayload::entries),
    });
    return table.write(p);
}

json::Value to_json(const LiveContextEntriesPayload& p) {
    static const json::RecordTable<LiveContextEntriesPayload> table("LiveContextEntriesPayload", json::answer_rules, {
        json::field("entries", &LiveContextEntriesPayload::entries),
    });
    return table.write(p);
}

json::Value to_json(const ProviderDoctorCheck& p) {
    static const json::RecordTable<ProviderDoctorCheck> table("ProviderDoctorCheck", json::answer_rules, {
        json::field("id", &ProviderDoctorCheck::id),
        json::field("title", &ProviderDoctorCheck::title),
        json::field("status", &ProviderDoctorCheck::status),
        json::field("detail", &ProviderDoctorCheck::detail),
    });
    return table.write(p);
}

json::Value to_json(const ProviderDoctorPayload& p) {
    static const json::RecordTable<ProviderDoctorPayload> table("ProviderDoctorPayload", json::answer_rules, {
        json::field("profileName", &ProviderDoctorPayload::profile_name),
        json::field("model", &ProviderDoctorPayload::model),
        json::field("summary", &ProviderDoctorPayload::summary),
        json::field("recommendation", &ProviderDoctorPayload::recommendation),
        json::written("checks", &ProviderDoctorPayload::checks, each<ProviderDoctorCheck>),
    });
    return table.write(p);
}

json::Value to_json(const DiagnosticUploadPayload& p) {
    static const json::RecordTable<DiagnosticUploadPayload> table("DiagnosticUploadPayload", json::answer_rules, {
        json::field("enabled", &DiagnosticUploadPayload::enabled),
        json::field("consentedAtMs", &DiagnosticUploadPayload::consented_at_ms),
        json::field("pendingEvents", &DiagnosticUploadPayload::pending_events),
        json::field("endpointConfigured", &DiagnosticUploadPayload::endpoint_configured),
        json::field("credentialsConfigured", &DiagnosticUploadPayload::credentials_configured),
    });
    return table.write(p);
}

json::Value to_json(const RelayProfileTestPayload& p) {
    static const json::RecordTable<RelayProfileTestPayload> table("RelayProfileTestPayload", json::answer_rules, {
        json::field("httpStatus", &RelayProfileTestPayload::http_status),
        json::field("endpoint", &RelayProfileTestPayload::endpoint),
        json::field("responsePreview", &RelayProfileTestPayload::response_preview),
    });
    return table.write(p);
}

json::Value to_json(const SettingsBackfillPayload& p) {
    static const json::RecordTable<SettingsBackfillPayload> table("SettingsBackfillPayload", json::answer_rules, {
        json::field("settings", &SettingsBackfillPayload::settings),
    });
    return table.write(p);
}

json::Value to_json(const ZedRemoteProjectsPayload& p) {
    static const json::RecordTable<ZedRemoteProjectsPayload> table("ZedRemoteProjectsPayload", json::answer_rules, {
        json::field("projects", &ZedRemoteProjectsPayload::projects),
    });
    return table.write(p);
}

json::Value to_json(const RelayProfileModelsPayload& p) {
    static const json::RecordTable<RelayProfileModelsPayload> table("RelayProfileModelsPayload", json::answer_rules, {
        json::field("models", &RelayProfileModelsPayload::models),
        json::field("endpoint", &RelayProfileModelsPayload::endpoint),
    });
    return table.write(p);
}

json::Value to_json(const ExportLocalSessionsPayload& p) {
    static const json::RecordTable<ExportLocalSessionsPayload> table("ExportLocalSessionsPayload", json::answer_rules, {
        json::field("exportedCount", &ExportLocalSessionsPayload::exported_count),
        json::field("failedCount", &ExportLocalSessionsPayload::failed_count),
        json::field("files", &ExportLocalSessionsPayload::files),
        json::field("failures", &ExportLocalSessionsPayload::failures),
    });
    return table.write(p);
}

json::Value to_json(const PelloryConnectionPayload& p) {
    static const json::RecordTable<PelloryConnectionPayload> table("PelloryConnectionPayload", json::answer_rules, {
        json::field("connected", &PelloryConnectionPayload::connected),
        json::field("baseUrl", &PelloryConnectionPayload::base_url),
        json::field("defaultModel", &PelloryConnectionPayload::default_model),
        json::field("models", &PelloryConnectionPayload::models),
        json::field("channel", &PelloryConnectionPayload::channel),
        json::field("installationId", &PelloryConnectionPayload::installation_id),
        {"backupPath", false, {}, [](const PelloryConnectionPayload&) -> std::optional<json::Value> { return std::nullopt; }},
    });
    return table.write(p);
}

json::Value to_json(const ManualDiagnosticUploadPayload& p) {
    static const json::RecordTable<ManualDiagnosticUploadPayload> table("ManualDiagnosticUploadPayload", json::answer_rules, {
        json::field("selectedEvents", &ManualDiagnosticUploadPayload::selected_events),
        json::field("uploadedEvents", &ManualDiagnosticUploadPayload::uploaded_events),
        json::field("pendingEvents", &ManualDiagnosticUploadPayload::pending_events),
    });
    return table.write(p);
}

json::Value to_json(const ExtractRelayCommonConfigPayload& p) {
    static const json::RecordTable<ExtractRelayCommonConfigPayload> table("ExtractRelayCommonConfigPayload", json::answer_rules, {
        json::field("commonConfigContents", &ExtractRelayCommonConfigPayload::common_config_contents),
        json::field("profileConfigContents", &ExtractRelayCommonConfigPayload::profile_config_contents),
    });
    return table.write(p);
}

json::Value to_json(const AssistantUpdatePayload& p) {
    static const json::RecordTable<AssistantUpdatePayload> table("AssistantUpdatePayload", json::answer_rules, {
        json::field("updateTicket", &AssistantUpdatePayload::update_ticket),
        json::field("operationId", &AssistantUpdatePayload::operation_id),
        json::field("state", &AssistantUpdatePayload::state),
        json::field("currentVersion", &AssistantUpdatePayload::current_version),
        json::field("targetVersion", &AssistantUpdatePayload::target_version),
        json::field("releaseNotes", &AssistantUpdatePayload::release_notes),
        json::field("fileSize", &AssistantUpdatePayload::file_size),
        json::field("downloadedBytes", &AssistantUpdatePayload::downloaded_bytes),
        json::field("totalBytes", &AssistantUpdatePayload::total_bytes),
        json::field("percent", &AssistantUpdatePayload::percent),
        json::field("nextAutoCheckAt", &AssistantUpdatePayload::next_auto_check_at),
    });
    return table.write(p);
}

json::Value to_json(const DeleteResult& p) {
    static const json::RecordTable<DeleteResult> table("DeleteResult", json::answer_rules, {
        json::field("status", &DeleteResult::status),
        json::field("session_id", &DeleteResult::session_id),
        json::field("message", &DeleteResult::message),
        json::field("undo_token", &DeleteResult::undo_token),
        json::field("backup_path", &DeleteResult::backup_path),
    });
    return table.write(p);
}

}  // namespace answers
