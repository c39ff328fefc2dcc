#pragma once
// Request records of the command bridge: the values commands take under one key (most
// often `request`), decoded leniently before the command runs.
//
// Decoding rules shared by every record:
//   * the value is an object or an array, anything else is "invalid type: ..., expected
//     struct <Record>";
//   * object form: keys that are not fields are skipped; an absent required field is
//     "missing field `<key>`" (the first one in field order); absent fields with a
//     default take it;
//   * array form: the fields in declaration order; the array may stop early only where
//     every remaining field has a default; a longer array than the record is refused;
//   * null is refused for every field except `dbPath` (a default applies only to an
//     absent key);
//   * the first error ends decoding.
//
// `BackendSettings` members stay raw JSON here (checked to be an object or an array):
// the settings module decodes them by its own rules when the command runs.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/decode.hpp"
#include "json/json.hpp"

namespace commands {

struct LogRequest {
    std::uint64_t lines = 200;
};

struct LaunchRequest {
    std::string appPath;
    std::uint16_t debugPort = 9229;
    std::uint16_t helperPort = 57321;
};

struct ContextSettingsRequest {
    json::Value settings;
};

struct ContextEntryRequest {
    json::Value settings;
    std::string kind;
    std::string id;
    std::string tomlBody;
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
    std::string previousActiveRelayId;
};

struct RemoveEnvConflictsRequest {
    std::vector<std::string> names;
};

struct BackfillRelayProfileRequest {
    json::Value settings;
    std::string profileId;
};

struct ExtractRelayCommonConfigRequest {
    std::string configContents;
};

struct ProvisionPelloryConnectionRequest {
    std::string accessToken;
};

struct SwitchPelloryChannelRequest {
    std::string accessToken;
    std::string channel;
};

struct DeleteLocalSessionRequest {
    std::string sessionId;
    std::string title;
    std::optional<std::string> dbPath;
};

/// One element of `sessions`: the same fields and rules as DeleteLocalSessionRequest.
struct ExportLocalSessionRequest {
    std::string sessionId;
    std::string title;
    std::optional<std::string> dbPath;
};

struct ExportLocalSessionsRequest {
    std::string directory;
    std::vector<ExportLocalSessionRequest> sessions;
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
    std::string operationId;
};

struct StartAssistantUpdateRequest {
    std::string updateTicket;
};

[[nodiscard]] Decoded<LogRequest> decode_log_request(const json::Value& value);
[[nodiscard]] Decoded<LaunchRequest> decode_launch_request(const json::Value& value);
[[nodiscard]] Decoded<ContextSettingsRequest> decode_context_settings_request(const json::Value& value);
[[nodiscard]] Decoded<ContextEntryRequest> decode_context_entry_request(const json::Value& value);
[[nodiscard]] Decoded<ContextDeleteRequest> decode_context_delete_request(const json::Value& value);
[[nodiscard]] Decoded<SaveRelayFileRequest> decode_save_relay_file_request(const json::Value& value);
[[nodiscard]] Decoded<RelayProfileSwitchRequest> decode_relay_profile_switch_request(const json::Value& value);
[[nodiscard]] Decoded<RemoveEnvConflictsRequest> decode_remove_env_conflicts_request(const json::Value& value);
[[nodiscard]] Decoded<BackfillRelayProfileRequest> decode_backfill_relay_profile_request(const json::Value& value);
[[nodiscard]] Decoded<ExtractRelayCommonConfigRequest> decode_extract_relay_common_config_request(const json::Value& value);
[[nodiscard]] Decoded<ProvisionPelloryConnectionRequest> decode_provision_pellory_connection_request(const json::Value& value);
[[nodiscard]] Decoded<SwitchPelloryChannelRequest> decode_switch_pellory_channel_request(const json::Value& value);
[[nodiscard]] Decoded<DeleteLocalSessionRequest> decode_delete_local_session_request(const json::Value& value);
[[nodiscard]] Decoded<ExportLocalSessionRequest> decode_export_local_session_request(const json::Value& value);
[[nodiscard]] Decoded<ExportLocalSessionsRequest> decode_export_local_sessions_request(const json::Value& value);
[[nodiscard]] Decoded<CheckAssistantUpdateRequest> decode_check_assistant_update_request(const json::Value& value);
[[nodiscard]] Decoded<SnoozeAssistantUpdateRequest> decode_snooze_assistant_update_request(const json::Value& value);
[[nodiscard]] Decoded<CancelAssistantUpdateRequest> decode_cancel_assistant_update_request(const json::Value& value);
[[nodiscard]] Decoded<StartAssistantUpdateRequest> decode_start_assistant_update_request(const json::Value& value);

/// A `BackendSettings` member: an object or an array, kept as it is.
[[nodiscard]] Decoded<json::Value> decode_settings_shape(const json::Value& value);

namespace detail {

/// One field of a record: its key, whether it must be present, and how its value is
/// decoded into the record (an error text, or none on success).
template <class R>
struct Field {
    std::string_view key;
    bool required;
    std::optional<std::string> (*set)(R& record, const json::Value& value);
};

/// Decodes a record of type R by the shared rules above.
template <class R, std::size_t N>
[[nodiscard]] Decoded<R> decode_record(const json::Value& value, std::string_view record_name,
                                       const Field<R> (&fields)[N]) {
    const std::string wanted = std::string("struct ") + std::string(record_name);
    R record{};
    if (value.is_object()) {
        bool seen[N] = {};
        for (auto it = value.begin(); it != value.end(); ++it) {
            for (std::size_t i = 0; i < N; ++i) {
                if (fields[i].key != it.key()) continue;
                if (auto error = fields[i].set(record, it.value())) return std::unexpected(std::move(*error));
                seen[i] = true;
                break;
            }
        }
        for (std::size_t i = 0; i < N; ++i) {
            if (fields[i].required && !seen[i]) return std::unexpected(missing_field(fields[i].key));
        }
        return record;
    }
    if (value.is_array()) {
        const std::size_t size = value.size();
        for (std::size_t i = 0; i < N; ++i) {
            if (i >= size) {
                if (fields[i].required) {
                    return std::unexpected(
                        invalid_length(size, wanted + " with " + std::to_string(N) + (N == 1 ? " element" : " elements")));
                }
                continue;
            }
            if (auto error = fields[i].set(record, value[i])) return std::unexpected(std::move(*error));
        }
        if (size > N) return std::unexpected(invalid_length(size, "fewer elements in array"));
        return record;
    }
    return std::unexpected(invalid_type(value, wanted));
}

/// Stores a decoded value in `target`, or passes the error text on.
template <class T>
std::optional<std::string> store(T& target, Decoded<T> decoded) {
    if (!decoded) return std::move(decoded.error());
    target = std::move(*decoded);
    return std::nullopt;
}

}  // namespace detail
}  // namespace commands
