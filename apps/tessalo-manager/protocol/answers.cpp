#include "protocol/answers.hpp"

namespace answers {
namespace {

template <class T>
json::Value opt(const std::optional<T>& value) {
    return value ? json::Value(*value) : json::Value(nullptr);
}

template <class T>
json::Value list(const std::vector<T>& items) {
    json::Value out = json::Value::array();
    for (const auto& item : items) {
        if constexpr (std::is_same_v<T, std::string>) {
            out.push_back(item);
        } else {
            out.push_back(to_json(item));
        }
    }
    return out;
}

json::Value obj() { return json::Value::object(); }

/// A free member handed over by its owner: missing (default-constructed) becomes null.
json::Value owned(const json::Value& v) { return v; }

}  // namespace

json::Value to_json(const LogsPayload& p) {
    auto o = obj();
    o["path"] = p.path;
    o["text"] = p.text;
    o["lines"] = p.lines;
    return o;
}

json::Value to_json(const RelayPayload& p) {
    auto o = obj();
    o["authenticated"] = p.authenticated;
    o["authSource"] = p.authSource;
    o["accountLabel"] = opt(p.accountLabel);
    o["configPath"] = p.configPath;
    o["configured"] = p.configured;
    o["requiresOpenaiAuth"] = p.requiresOpenaiAuth;
    o["hasBearerToken"] = p.hasBearerToken;
    o["backupPath"] = opt(p.backupPath);
    return o;
}

json::Value to_json(const VersionPayload& p) {
    auto o = obj();
    o["version"] = p.version;
    return o;
}

json::Value to_json(const WatcherPayload& p) {
    auto o = obj();
    o["enabled"] = p.enabled;
    o["disabled_flag"] = p.disabled_flag;
    return o;
}

json::Value to_json(const PathState& p) {
    auto o = obj();
    o["status"] = p.status;
    o["path"] = opt(p.path);
    return o;
}

json::Value to_json(const OverviewPayload& p) {
    auto o = obj();
    o["codex_app"] = to_json(p.codex_app);
    o["codex_version"] = opt(p.codex_version);
    o["silent_shortcut"] = to_json(p.silent_shortcut);
    o["management_shortcut"] = to_json(p.management_shortcut);
    o["latest_launch"] = p.latest_launch ? to_json(*p.latest_launch) : json::Value(nullptr);
    o["current_version"] = p.current_version;
    o["update_status"] = p.update_status;
    o["settings_path"] = p.settings_path;
    o["logs_path"] = p.logs_path;
    o["is_elevated"] = opt(p.is_elevated);
    return o;
}

json::Value to_json(const SettingsPayload& p) {
    auto o = obj();
    o["settings"] = p.settings.to_json();
    o["settings_path"] = p.settings_path;
    o["user_scripts"] = owned(p.user_scripts);
    return o;
}

json::Value to_json(const RelayFilesPayload& p) {
    auto o = obj();
    o["configPath"] = p.configPath;
    o["authPath"] = p.authPath;
    o["configContents"] = p.configContents;
    o["authContents"] = p.authContents;
    return o;
}

json::Value to_json(const DiagnosticsPayload& p) {
    auto o = obj();
    o["report"] = p.report;
    return o;
}

json::Value to_json(const RelaySwitchPayload& p) {
    auto o = obj();
    o["settings"] = owned(p.settings);
    o["relay"] = to_json(p.relay);
    o["settingsPath"] = p.settingsPath;
    o["userScripts"] = owned(p.userScripts);
    return o;
}

json::Value to_json(const CcsProviderImport& p) {
    auto o = obj();
    o["sourceId"] = p.sourceId;
    o["name"] = p.name;
    o["baseUrl"] = p.baseUrl;
    o["apiKey"] = p.apiKey;
    o["protocol"] = p.protocol;
    o["configContents"] = p.configContents;
    o["authContents"] = p.authContents;
    return o;
}

json::Value to_json(const CcsProvidersPayload& p) {
    auto o = obj();
    o["dbPath"] = p.dbPath;
    o["providers"] = list(p.providers);
    return o;
}

json::Value to_json(const EnvConflictRemoval& p) {
    auto o = obj();
    o["name"] = p.name;
    o["removedProcess"] = p.removedProcess;
    o["removedUser"] = p.removedUser;
    return o;
}

json::Value to_json(const EnvConflictsPayload& p) {
    auto o = obj();
    o["conflicts"] = list(p.conflicts);
    return o;
}

json::Value to_json(const RemoveEnvConflictsPayload& p) {
    auto o = obj();
    o["removed"] = list(p.removed);
    o["backupPath"] = opt(p.backupPath);
    o["remaining"] = list(p.remaining);
    return o;
}

json::Value to_json(const StepwiseTestPayload& p) {
    auto o = obj();
    o["itemCount"] = p.itemCount;
    o["error"] = p.error;
    return o;
}

json::Value to_json(const LocalSessionsPayload& p) {
    auto o = obj();
    o["dbPath"] = p.dbPath;
    o["dbPaths"] = list(p.dbPaths);
    o["sessions"] = p.sessions.is_null() ? json::Value::array() : p.sessions;
    return o;
}

json::Value to_json(const ZedRemoteOpenPayload& p) {
    auto o = obj();
    o["url"] = p.url;
    o["strategy"] = p.strategy;
    return o;
}

json::Value to_json(const CodexContextEntry& p) { return p.to_json(); }

json::Value to_json(const CodexContextEntries& p) { return p.to_json(); }

json::Value to_json(const ContextEntriesPayload& p) {
    auto o = obj();
    o["settings"] = owned(p.settings);
    o["entries"] = to_json(p.entries);
    return o;
}

json::Value to_json(const LiveContextEntriesPayload& p) {
    auto o = obj();
    o["entries"] = to_json(p.entries);
    return o;
}

json::Value to_json(const ProviderDoctorCheck& p) {
    auto o = obj();
    o["id"] = p.id;
    o["title"] = p.title;
    o["status"] = p.status;
    o["detail"] = p.detail;
    return o;
}

json::Value to_json(const ProviderDoctorPayload& p) {
    auto o = obj();
    o["profileName"] = p.profileName;
    o["model"] = p.model;
    o["summary"] = p.summary;
    o["recommendation"] = p.recommendation;
    o["checks"] = list(p.checks);
    return o;
}

json::Value to_json(const DiagnosticUploadPayload& p) {
    auto o = obj();
    o["enabled"] = p.enabled;
    o["consentedAtMs"] = opt(p.consentedAtMs);
    o["pendingEvents"] = p.pendingEvents;
    o["endpointConfigured"] = p.endpointConfigured;
    o["credentialsConfigured"] = p.credentialsConfigured;
    return o;
}

json::Value to_json(const RelayProfileTestPayload& p) {
    auto o = obj();
    o["httpStatus"] = p.httpStatus;
    o["endpoint"] = p.endpoint;
    o["responsePreview"] = p.responsePreview;
    return o;
}

json::Value to_json(const SettingsBackfillPayload& p) {
    auto o = obj();
    o["settings"] = owned(p.settings);
    return o;
}

json::Value to_json(const ZedRemoteProjectsPayload& p) {
    auto o = obj();
    o["projects"] = list(p.projects);
    return o;
}

json::Value to_json(const RelayProfileModelsPayload& p) {
    auto o = obj();
    o["models"] = list(p.models);
    o["endpoint"] = p.endpoint;
    return o;
}

json::Value to_json(const ExportLocalSessionsPayload& p) {
    auto o = obj();
    o["exportedCount"] = p.exportedCount;
    o["failedCount"] = p.failedCount;
    o["files"] = list(p.files);
    o["failures"] = list(p.failures);
    return o;
}

json::Value to_json(const PelloryConnectionPayload& p) {
    auto o = obj();
    o["connected"] = p.connected;
    o["baseUrl"] = p.baseUrl;
    o["defaultModel"] = p.defaultModel;
    o["models"] = list(p.models);
    o["channel"] = p.channel;
    o["installationId"] = p.installationId;
    o["backupPath"] = opt(p.backupPath);
    return o;
}

json::Value to_json(const CodexInstallManifestPayload& p) {
    auto o = obj();
    o["installTicket"] = p.installTicket;
    o["componentId"] = p.componentId;
    o["version"] = p.version;
    o["platform"] = p.platform;
    o["arch"] = p.arch;
    o["fileSize"] = p.fileSize;
    o["publisher"] = p.publisher;
    o["installerMode"] = p.installerMode;
    o["installerFormat"] = p.installerFormat;
    o["expiresAtUnix"] = p.expiresAtUnix;
    o["compatibilityStatus"] = p.compatibilityStatus;
    o["currentWindowsBuild"] = p.currentWindowsBuild;
    o["minimumWindowsBuild"] = p.minimumWindowsBuild;
    return o;
}

json::Value to_json(const CodexInstallExecutionPayload& p) {
    auto o = obj();
    o["stage"] = p.stage;
    o["version"] = p.version;
    o["installerPath"] = p.installerPath;
    o["codexAppPath"] = p.codexAppPath;
    return o;
}

json::Value to_json(const ManualDiagnosticUploadPayload& p) {
    auto o = obj();
    o["selectedEvents"] = p.selectedEvents;
    o["uploadedEvents"] = p.uploadedEvents;
    o["pendingEvents"] = p.pendingEvents;
    return o;
}

json::Value to_json(const ExtractRelayCommonConfigPayload& p) {
    auto o = obj();
    o["commonConfigContents"] = p.commonConfigContents;
    o["profileConfigContents"] = p.profileConfigContents;
    return o;
}

json::Value to_json(const AssistantUpdatePayload& p) {
    auto o = obj();
    o["updateTicket"] = p.updateTicket;
    o["operationId"] = p.operationId;
    o["state"] = p.state;
    o["currentVersion"] = p.currentVersion;
    o["targetVersion"] = p.targetVersion;
    o["releaseNotes"] = list(p.releaseNotes);
    o["fileSize"] = p.fileSize;
    o["downloadedBytes"] = p.downloadedBytes;
    o["totalBytes"] = p.totalBytes;
    o["percent"] = static_cast<unsigned>(p.percent);
    o["nextAutoCheckAt"] = opt(p.nextAutoCheckAt);
    return o;
}

json::Value to_json(const DeleteResult& p) {
    auto o = obj();
    o["status"] = p.status;
    o["session_id"] = p.session_id;
    o["message"] = p.message;
    o["undo_token"] = opt(p.undo_token);
    o["backup_path"] = opt(p.backup_path);
    return o;
}

}  // namespace answers
