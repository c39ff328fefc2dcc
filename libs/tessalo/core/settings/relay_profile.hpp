#pragma once
// The relay and API-provider profiles kept in settings.json, and the settings enums.
//
// These are plain values: they own no file and do no work. They travel inside
// settings.json, inside the settings the console sends and receives, and alone as the
// `profile` argument of the model-list, test and doctor commands.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tessalo/base/result.hpp"
#include "tessalo/core/json/json.hpp"

namespace settings {

using tessalo::Result;

enum class LaunchMode : std::uint8_t { patch, relay };
enum class RelayProtocol : std::uint8_t { responses, chat_completions };
enum class RelayMode : std::uint8_t { official, mixed_api, pure_api, aggregate };
enum class RelayModelInsertMode : std::uint8_t { model_catalog, patch };
enum class AggregateRelayStrategy : std::uint8_t {
    failover,
    conversation_round_robin,
    request_round_robin,
    weighted_round_robin,
};

/// The JSON string of each variant ("chatCompletions", "mixedApi", ...).
[[nodiscard]] std::string_view to_string(LaunchMode value);
[[nodiscard]] std::string_view to_string(RelayProtocol value);
[[nodiscard]] std::string_view to_string(RelayMode value);
[[nodiscard]] std::string_view to_string(RelayModelInsertMode value);
[[nodiscard]] std::string_view to_string(AggregateRelayStrategy value);

/// Readers of the enums: the exact JSON string of a variant, anything else fails.
[[nodiscard]] Result<LaunchMode> read_launch_mode(const json::Value& value);
[[nodiscard]] Result<RelayProtocol> read_relay_protocol(const json::Value& value);
[[nodiscard]] Result<RelayMode> read_relay_mode(const json::Value& value);
[[nodiscard]] Result<RelayModelInsertMode> read_relay_model_insert_mode(const json::Value& value);
[[nodiscard]] Result<AggregateRelayStrategy> read_aggregate_relay_strategy(const json::Value& value);

/// Which context entries of the common configuration a profile takes (ids per table).
struct RelayContextSelection {
    std::vector<std::string> mcp_servers;
    std::vector<std::string> skills;
    std::vector<std::string> plugins;

    [[nodiscard]] static Result<RelayContextSelection> from_json(const json::Value& value);
    [[nodiscard]] json::Value to_json() const;
    friend bool operator==(const RelayContextSelection&, const RelayContextSelection&) = default;
};

/// One relay or API-provider profile. Member initialisers give the default profile
/// (`RelayProfile::defaults()`); a profile read with keys missing differs from it only in
/// `relay_mode` ("mixedApi" there).
struct RelayProfile {
    std::string id = "default";
    std::string name = "默认中转";
    /// Read-only: read from older files, never written back.
    std::string model;
    /// Read-only: read from older files, never written back.
    std::string base_url;
    std::string upstream_base_url;
    /// Read-only: read from older files (null reads as empty), never written back.
    std::string api_key;
    RelayProtocol protocol = RelayProtocol::responses;
    RelayMode relay_mode = RelayMode::official;
    bool official_mix_api_key = false;
    std::string test_model;
    std::string config_contents;
    std::string auth_contents;
    bool use_common_config = true;
    RelayContextSelection context_selection;
    bool context_selection_initialized = false;
    std::string context_window;
    std::string auto_compact_limit;
    RelayModelInsertMode model_insert_mode = RelayModelInsertMode::patch;
    std::string model_list;
    /// Empty, or a compact JSON object from model name to window text.
    std::string model_windows;
    std::string user_agent;

    /// The default profile: id "default", name "默认中转", relay mode "official".
    [[nodiscard]] static RelayProfile defaults() { return RelayProfile{}; }

    /// Reads a profile (an object, or an array of the 21 field values); `id` and `name`
    /// are required.
    [[nodiscard]] static Result<RelayProfile> from_json(const json::Value& value);
    /// The bridge's decoder of a `profile` argument (same rules as `from_json`).
    [[nodiscard]] static Result<RelayProfile> from_command(const json::Value& value) { return from_json(value); }
    /// 16 to 18 keys: never the read-only ones; `modelWindows` and `userAgent` only when set.
    [[nodiscard]] json::Value to_json() const;

    friend bool operator==(const RelayProfile&, const RelayProfile&) = default;
};

/// One member of an aggregate relay.
struct AggregateRelayMember {
    std::string relay_id;
    std::uint32_t weight = 1;

    [[nodiscard]] static Result<AggregateRelayMember> from_json(const json::Value& value);
    [[nodiscard]] json::Value to_json() const;
    friend bool operator==(const AggregateRelayMember&, const AggregateRelayMember&) = default;
};

/// An aggregate relay; it belongs to the "aggregate" profile with the same id.
struct AggregateRelayProfile {
    std::string id;
    std::string name;
    AggregateRelayStrategy strategy = AggregateRelayStrategy::failover;
    std::vector<AggregateRelayMember> members;

    [[nodiscard]] static Result<AggregateRelayProfile> from_json(const json::Value& value);
    [[nodiscard]] json::Value to_json() const;
    friend bool operator==(const AggregateRelayProfile&, const AggregateRelayProfile&) = default;
};

}  // namespace settings
