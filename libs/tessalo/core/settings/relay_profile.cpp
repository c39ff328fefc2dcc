#include "tessalo/core/settings/relay_profile.hpp"

#include <array>

#include "tessalo/core/json/record_reader.hpp"

namespace settings {
namespace {

using json::field;
using json::required;

constexpr std::array<std::string_view, 2> k_launch_modes{"patch", "relay"};
constexpr std::array<std::string_view, 2> k_protocols{"responses", "chatCompletions"};
constexpr std::array<std::string_view, 4> k_relay_modes{"official", "mixedApi", "pureApi", "aggregate"};
constexpr std::array<std::string_view, 2> k_insert_modes{"modelCatalog", "patch"};
constexpr std::array<std::string_view, 4> k_strategies{"failover", "conversationRoundRobin", "requestRoundRobin",
                                                       "weightedRoundRobin"};

template <class E, std::size_t N>
Result<E> read_enum(const json::Value& value, const std::array<std::string_view, N>& names) {
    auto index = json::read_variant(value, names, json::Floats::as_written);
    if (!index) return std::unexpected(index.error());
    return static_cast<E>(*index);
}

// Older files wrote a missing API key as null; it reads as empty.
Result<std::string> read_api_key(const json::Value& value) {
    if (value.is_null()) return std::string();
    return json::read_string(value, json::Floats::as_written);
}

// Each record's table is the one place its keys are spelled, read and written.

const json::RecordTable<RelayContextSelection>& selection_table() {
    static const json::RecordTable<RelayContextSelection> table("RelayContextSelection", json::settings_rules, {
        field("mcpServers", &RelayContextSelection::mcp_servers),
        field("skills", &RelayContextSelection::skills),
        field("plugins", &RelayContextSelection::plugins),
    });
    return table;
}

// Keys older files carry: read, never written back.
std::optional<json::Value> never_written(const std::string&) { return std::nullopt; }

const json::RecordTable<RelayProfile>& profile_table() {
    // Positions matter too: a profile may come as an array of its values in this order.
    static constexpr json::RecordRules rules{json::settings_rules.floats, json::settings_rules.arrays,
                                             json::settings_rules.order, json::Nones::omitted};
    static const json::RecordTable<RelayProfile> table("RelayProfile", rules, {
        required("id", &RelayProfile::id),
        required("name", &RelayProfile::name),
        field("model", &RelayProfile::model, json::read_string, never_written),
        field("baseUrl", &RelayProfile::base_url, json::read_string, never_written),
        field("upstreamBaseUrl", &RelayProfile::upstream_base_url),
        field("apiKey", &RelayProfile::api_key, read_api_key, never_written),
        field("protocol", &RelayProfile::protocol, read_relay_protocol),
        field("relayMode", &RelayProfile::relay_mode, read_relay_mode),
        field("officialMixApiKey", &RelayProfile::official_mix_api_key),
        field("testModel", &RelayProfile::test_model),
        field("configContents", &RelayProfile::config_contents),
        field("authContents", &RelayProfile::auth_contents),
        field("useCommonConfig", &RelayProfile::use_common_config),
        field("contextSelection", &RelayProfile::context_selection, RelayContextSelection::from_json),
        field("contextSelectionInitialized", &RelayProfile::context_selection_initialized),
        field("contextWindow", &RelayProfile::context_window),
        field("autoCompactLimit", &RelayProfile::auto_compact_limit),
        field("modelInsertMode", &RelayProfile::model_insert_mode, read_relay_model_insert_mode),
        field("modelList", &RelayProfile::model_list),
        field("modelWindows", &RelayProfile::model_windows, json::read_string, json::none_when_empty),
        field("userAgent", &RelayProfile::user_agent, json::read_string, json::none_when_empty),
    });
    return table;
}

const json::RecordTable<AggregateRelayMember>& member_table() {
    static const json::RecordTable<AggregateRelayMember> table("AggregateRelayMember", json::settings_rules, {
        required("relayId", &AggregateRelayMember::relay_id),
        field("weight", &AggregateRelayMember::weight),
    });
    return table;
}

const json::RecordTable<AggregateRelayProfile>& aggregate_table() {
    static const json::RecordTable<AggregateRelayProfile> table("AggregateRelayProfile", json::settings_rules, {
        required("id", &AggregateRelayProfile::id),
        required("name", &AggregateRelayProfile::name),
        field("strategy", &AggregateRelayProfile::strategy, read_aggregate_relay_strategy),
        field("members", &AggregateRelayProfile::members,
              [](const json::Value& v) { return json::read_list(v, AggregateRelayMember::from_json, json::Floats::as_written); }),
    });
    return table;
}

}  // namespace

std::string_view to_string(LaunchMode value) { return k_launch_modes[static_cast<std::size_t>(value)]; }
std::string_view to_string(RelayProtocol value) { return k_protocols[static_cast<std::size_t>(value)]; }
std::string_view to_string(RelayMode value) { return k_relay_modes[static_cast<std::size_t>(value)]; }
std::string_view to_string(RelayModelInsertMode value) { return k_insert_modes[static_cast<std::size_t>(value)]; }
std::string_view to_string(AggregateRelayStrategy value) { return k_strategies[static_cast<std::size_t>(value)]; }

Result<LaunchMode> read_launch_mode(const json::Value& value) { return read_enum<LaunchMode>(value, k_launch_modes); }
Result<RelayProtocol> read_relay_protocol(const json::Value& value) {
    return read_enum<RelayProtocol>(value, k_protocols);
}
Result<RelayMode> read_relay_mode(const json::Value& value) { return read_enum<RelayMode>(value, k_relay_modes); }
Result<RelayModelInsertMode> read_relay_model_insert_mode(const json::Value& value) {
    return read_enum<RelayModelInsertMode>(value, k_insert_modes);
}
Result<AggregateRelayStrategy> read_aggregate_relay_strategy(const json::Value& value) {
    return read_enum<AggregateRelayStrategy>(value, k_strategies);
}

Result<RelayContextSelection> RelayContextSelection::from_json(const json::Value& value) {
    return selection_table().read(value);
}

json::Value RelayContextSelection::to_json() const { return selection_table().write(*this); }

Result<RelayProfile> RelayProfile::from_json(const json::Value& value) {
    RelayProfile start;
    start.relay_mode = RelayMode::mixed_api;  // a profile without `relayMode` is a mixed-API profile
    return profile_table().read(value, std::move(start));
}

json::Value RelayProfile::to_json() const { return profile_table().write(*this); }

Result<AggregateRelayMember> AggregateRelayMember::from_json(const json::Value& value) {
    return member_table().read(value);
}

json::Value AggregateRelayMember::to_json() const { return member_table().write(*this); }

Result<AggregateRelayProfile> AggregateRelayProfile::from_json(const json::Value& value) {
    return aggregate_table().read(value);
}

json::Value AggregateRelayProfile::to_json() const { return aggregate_table().write(*this); }

}  // namespace settings
