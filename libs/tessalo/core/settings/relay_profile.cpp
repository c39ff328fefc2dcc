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

const json::RecordReader<RelayContextSelection>& selection_reader() {
    static const json::RecordReader<RelayContextSelection> reader("RelayContextSelection", json::settings_rules, {
        field("mcpServers", &RelayContextSelection::mcp_servers),
        field("skills", &RelayContextSelection::skills),
        field("plugins", &RelayContextSelection::plugins),
    });
    return reader;
}

const json::RecordReader<RelayProfile>& profile_reader() {
    static const json::RecordReader<RelayProfile> reader("RelayProfile", json::settings_rules, {
        required("id", &RelayProfile::id),
        required("name", &RelayProfile::name),
        field("model", &RelayProfile::model),
        field("baseUrl", &RelayProfile::base_url),
        field("upstreamBaseUrl", &RelayProfile::upstream_base_url),
        field("apiKey", &RelayProfile::api_key, read_api_key),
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
        field("modelWindows", &RelayProfile::model_windows),
        field("userAgent", &RelayProfile::user_agent),
    });
    return reader;
}

const json::RecordReader<AggregateRelayMember>& member_reader() {
    static const json::RecordReader<AggregateRelayMember> reader("AggregateRelayMember", json::settings_rules, {
        required("relayId", &AggregateRelayMember::relay_id),
        field("weight", &AggregateRelayMember::weight),
    });
    return reader;
}

const json::RecordReader<AggregateRelayProfile>& aggregate_reader() {
    static const json::RecordReader<AggregateRelayProfile> reader("AggregateRelayProfile", json::settings_rules, {
        required("id", &AggregateRelayProfile::id),
        required("name", &AggregateRelayProfile::name),
        field("strategy", &AggregateRelayProfile::strategy, read_aggregate_relay_strategy),
        field("members", &AggregateRelayProfile::members,
              [](const json::Value& v) { return json::read_list(v, AggregateRelayMember::from_json, json::Floats::as_written); }),
    });
    return reader;
}

json::Value string_list(const std::vector<std::string>& list) {
    json::Value out = json::Value::array();
    for (const auto& s : list) out.push_back(s);
    return out;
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
    return selection_reader().read(value);
}

json::Value RelayContextSelection::to_json() const {
    json::Value out = json::Value::object();
    out["mcpServers"] = string_list(mcp_servers);
    out["skills"] = string_list(skills);
    out["plugins"] = string_list(plugins);
    return out;
}

Result<RelayProfile> RelayProfile::from_json(const json::Value& value) {
    RelayProfile start;
    start.relay_mode = RelayMode::mixed_api;  // a profile without `relayMode` is a mixed-API profile
    return profile_reader().read(value, std::move(start));
}

json::Value RelayProfile::to_json() const {
    json::Value out = json::Value::object();
    out["id"] = id;
    out["name"] = name;
    out["upstreamBaseUrl"] = upstream_base_url;
    out["protocol"] = std::string(to_string(protocol));
    out["relayMode"] = std::string(to_string(relay_mode));
    out["officialMixApiKey"] = official_mix_api_key;
    out["testModel"] = test_model;
    out["configContents"] = config_contents;
    out["authContents"] = auth_contents;
    out["useCommonConfig"] = use_common_config;
    out["contextSelection"] = context_selection.to_json();
    out["contextSelectionInitialized"] = context_selection_initialized;
    out["contextWindow"] = context_window;
    out["autoCompactLimit"] = auto_compact_limit;
    out["modelInsertMode"] = std::string(to_string(model_insert_mode));
    out["modelList"] = model_list;
    if (!model_windows.empty()) out["modelWindows"] = model_windows;
    if (!user_agent.empty()) out["userAgent"] = user_agent;
    return out;
}

Result<AggregateRelayMember> AggregateRelayMember::from_json(const json::Value& value) {
    return member_reader().read(value);
}

json::Value AggregateRelayMember::to_json() const {
    json::Value out = json::Value::object();
    out["relayId"] = relay_id;
    out["weight"] = static_cast<std::uint64_t>(weight);
    return out;
}

Result<AggregateRelayProfile> AggregateRelayProfile::from_json(const json::Value& value) {
    return aggregate_reader().read(value);
}

json::Value AggregateRelayProfile::to_json() const {
    json::Value out = json::Value::object();
    out["id"] = id;
    out["name"] = name;
    out["strategy"] = std::string(to_string(strategy));
    json::Value list = json::Value::array();
    for (const auto& m : members) list.push_back(m.to_json());
    out["members"] = std::move(list);
    return out;
}

}  // namespace settings
