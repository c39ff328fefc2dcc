#pragma once
// Answer records: the payloads written into the command envelope after `status` and
// `message`. Each `to_json` writes its record through one `json::RecordTable` (the only
// place its wire keys are spelled): every member present (absent optionals as null), in
// the order the console reads them; `commands::ok` /
// `commands::failed` then carry it and `commands::to_answer` writes it.
//
// Key style is part of the format: most records are camelCase; the overview,
// its path states, LaunchStatus, SettingsPayload, WatcherPayload and DeleteResult are
// snake_case. Records owned by other modules (BackendSettings, LocalSession, the
// user-script inventory) are passed in as JSON written by their owners, or (SettingsPayload's
// BackendSettings, the context entries) as the owner's record, written by its `to_json`.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tessalo/core/ccs_import/ccs_import.hpp"
#include "tessalo/core/cloud_service/cloud_service.hpp"
#include "tessalo/core/env_conflicts/env_conflicts.hpp"
#include "tessalo/core/json/json.hpp"
#include "tessalo/core/launch_status/launch_status.hpp"
#include "tessalo/core/overview/overview.hpp"
#include "tessalo/core/provider_doctor/provider_doctor.hpp"
#include "tessalo/core/relay_config/context_entry.hpp"
#include "tessalo/core/settings/backend_settings.hpp"
#include "tessalo/core/update_install/self_update.hpp"
#include "tessalo/data/sessions/store/store.hpp"
#include "tessalo/data/zed_remote/zed_remote_registry.hpp"

namespace answers {

/// Records owned by their modules, answered as they are: the cc-switch import, the
/// environment conflicts (their element writer is the backup record's), the session
/// delete's outcome and the Zed projects (written as the registry stores them).
using ccs_import::CcsProviderImport;
using env_conflicts::EnvConflict;
using env_conflicts::EnvConflictRemoval;
using env_conflicts::to_json;
using sessions::store::DeleteResult;
using zed_remote::registry::ZedRemoteProject;
using zed_remote::registry::to_json;

struct LogsPayload {
    std::string path;
    std::string text;
    std::uint64_t lines = 0;
};

/// The seven members of the Codex home's relay status, then the write's backup folder.
struct RelayPayload {
    bool authenticated = false;
    std::string auth_source;
    std::optional<std::string> account_label;
    std::string config_path;
    bool configured = false;
    bool requires_openai_auth = false;
    bool has_bearer_token = false;
    std::optional<std::string> backup_path;
};

struct WatcherPayload {
    bool enabled = true;
    std::string disabled_flag;
};


/// The launch status record is launch_status's own, written by its `to_json`.
using launch_status::LaunchStatus;
using launch_status::to_json;

/// The overview is overview's own record, written by its `to_json`.
using OverviewPayload = overview::Overview;
using overview::to_json;

/// The answer of the settings commands: {settings, settings_path, user_scripts}.
struct SettingsPayload {
    settings::BackendSettings settings;  ///< written by its own `to_json`
    std::string settings_path;
    json::Value user_scripts;  ///< the user-script inventory object, unchanged
};

struct RelayFilesPayload {
    std::string config_path;
    std::string auth_path;
    std::string config_contents;
    std::string auth_contents;
};

struct DiagnosticsPayload {
    std::string report;
};

struct RelaySwitchPayload {
    json::Value settings;
    RelayPayload relay;
    std::string settings_path;
    json::Value user_scripts;
};

struct CcsProvidersPayload {
    std::string db_path;
    std::vector<CcsProviderImport> providers;
};

struct EnvConflictsPayload {
    std::vector<EnvConflict> conflicts;
};

struct RemoveEnvConflictsPayload {
    std::vector<EnvConflictRemoval> removed;
    std::optional<std::string> backup_path;
    std::vector<EnvConflict> remaining;
};

struct StepwiseTestPayload {
    std::uint64_t item_count = 0;
    std::string error;
};

struct LocalSessionsPayload {
    std::string db_path;
    std::vector<std::string> db_paths;
    json::Value sessions = json::Value::array();  ///< LocalSession objects as their owner writes them
};

struct ZedRemoteOpenPayload {
    std::string url;
    std::string strategy;  ///< "addToFocusedWorkspace", "reuseWindow", "newWindow" or "default"
};

/// The context entry records are the relay configuration's own, written by their `to_json`.
using relay_config::CodexContextEntries;
using relay_config::CodexContextEntry;

struct ContextEntriesPayload {
    json::Value settings;
    CodexContextEntries entries;
};

struct LiveContextEntriesPayload {
    CodexContextEntries entries;
};

/// The provider doctor's diagnosis is answered as it is (its table leaves out `passed` and
/// `headline`, which the command's status and message carry).
using ProviderDoctorCheck = provider_doctor::Check;
using ProviderDoctorPayload = provider_doctor::Diagnosis;

struct DiagnosticUploadPayload {
    bool enabled = false;
    std::optional<std::uint64_t> consented_at_ms;
    std::uint64_t pending_events = 0;
    bool endpoint_configured = false;
    bool credentials_configured = false;
};

struct RelayProfileTestPayload {
    std::uint16_t http_status = 0;
    std::string endpoint;
    std::string response_preview;
};

struct SettingsBackfillPayload {
    json::Value settings;
};

struct ZedRemoteProjectsPayload {
    std::vector<ZedRemoteProject> projects;
};

struct RelayProfileModelsPayload {
    std::vector<std::string> models;
    std::string endpoint;
};

struct ExportLocalSessionsPayload {
    std::uint64_t exported_count = 0;
    std::uint64_t failed_count = 0;
    std::vector<std::string> files;
    std::vector<std::string> failures;
};

/// The cloud connection is answered as cloud_service describes it, then a `backupPath`
/// that is always null (the console reads the key; these commands keep no backup).
using PelloryConnectionPayload = cloud_service::Connection;

struct ManualDiagnosticUploadPayload {
    std::uint64_t selected_events = 0;
    std::uint64_t uploaded_events = 0;
    std::uint64_t pending_events = 0;
};

struct ExtractRelayCommonConfigPayload {
    std::string common_config_contents;
    std::string profile_config_contents;
};

/// The self-update's state is answered as it is.
using AssistantUpdatePayload = update_install::UpdateState;

[[nodiscard]] json::Value to_json(const LogsPayload& p);
[[nodiscard]] json::Value to_json(const RelayPayload& p);
[[nodiscard]] json::Value to_json(const WatcherPayload& p);
[[nodiscard]] json::Value to_json(const SettingsPayload& p);
[[nodiscard]] json::Value to_json(const RelayFilesPayload& p);
[[nodiscard]] json::Value to_json(const DiagnosticsPayload& p);
[[nodiscard]] json::Value to_json(const RelaySwitchPayload& p);
[[nodiscard]] json::Value to_json(const CcsProviderImport& p);
[[nodiscard]] json::Value to_json(const CcsProvidersPayload& p);
[[nodiscard]] json::Value to_json(const EnvConflictRemoval& p);
[[nodiscard]] json::Value to_json(const EnvConflictsPayload& p);
[[nodiscard]] json::Value to_json(const RemoveEnvConflictsPayload& p);
[[nodiscard]] json::Value to_json(const StepwiseTestPayload& p);
[[nodiscard]] json::Value to_json(const LocalSessionsPayload& p);
[[nodiscard]] json::Value to_json(const ZedRemoteOpenPayload& p);
[[nodiscard]] json::Value to_json(const CodexContextEntry& p);
[[nodiscard]] json::Value to_json(const CodexContextEntries& p);
[[nodiscard]] json::Value to_json(const ContextEntriesPayload& p);
[[nodiscard]] json::Value to_json(const LiveContextEntriesPayload& p);
[[nodiscard]] json::Value to_json(const ProviderDoctorCheck& p);
[[nodiscard]] json::Value to_json(const ProviderDoctorPayload& p);
[[nodiscard]] json::Value to_json(const DiagnosticUploadPayload& p);
[[nodiscard]] json::Value to_json(const RelayProfileTestPayload& p);
[[nodiscard]] json::Value to_json(const SettingsBackfillPayload& p);
[[nodiscard]] json::Value to_json(const ZedRemoteProjectsPayload& p);
[[nodiscard]] json::Value to_json(const RelayProfileModelsPayload& p);
[[nodiscard]] json::Value to_json(const ExportLocalSessionsPayload& p);
[[nodiscard]] json::Value to_json(const PelloryConnectionPayload& p);
[[nodiscard]] json::Value to_json(const ManualDiagnosticUploadPayload& p);
[[nodiscard]] json::Value to_json(const ExtractRelayCommonConfigPayload& p);
[[nodiscard]] json::Value to_json(const AssistantUpdatePayload& p);
[[nodiscard]] json::Value to_json(const DeleteResult& p);

}  // namespace answers
