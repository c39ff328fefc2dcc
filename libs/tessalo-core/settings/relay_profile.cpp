#include "settings/relay_profile.hpp"

#include <array>

#include "settings/record_reader.hpp"

namespace settings {
namespace {

using detail::FieldRule;

constexpr std::array<std::string_view, 2> k_launch_modes{"patch", "relay"};
constexpr std::array<std::string_view, 2> k_protocols{"responses", "chatCompletions"};
constexpr std::array<std::string_view, 4> k_relay_modes{"official", "mixedApi", "pureApi", "aggregate"};
constexpr std::array<std::string_view, 2> k_insert_modes{"modelCatalog", "patch"};
constexpr std::array<std::string_view, 4> k_strategies{"failover", "conversationRoundRobin", "requestRoundRobin",
                                                       "weightedRoundRobin"};

template <class E, std::size_t N>
Result<E> read_enum(const json::Value& value, const std::array<std::string_view, N>& names) {
    auto index = detail::read_variant(value, names);
    if (!index) return std::unexpected(index.error());
    return static_cast<E>(*index);
}

// Field rules: one small function per key keeps the tables below declarative.
#define TESSALO_TEXT(Record, member)                                                       \
    +[](Record& r, const json::Value& v) -> Result<void> {                                 \
        auto s = detail::read_string(v);                                                   \
        if (!s) return std::unexpected(s.error());                                         \
        r.member = std::move(*s);                                                          \
        return {};                                                                         \
    }
#define TESSALO_FLAG(Record, member)                                                       \
    +[](Record& r, const json::Value& v) -> Result<void> {                                 \
        auto b = detail::read_bool(v);                                                     \
        if (!b) return std::unexpected(b.error());                                         \
        r.member = *b;                                                                     \
        return {};                                                                         \
    }
#define TESSALO_LIST(Record, member)                                                       \
    +[](Record& r, const json::Value& v) -> Result<void> {                                 \
        auto l = detail::read_string_list(v);                                              \
        if (!l) return std::unexpected(l.error());                                         \
        r.member = std::move(*l);                                                          \
        return {};                                                                         \
    }
#define TESSALO_ENUM(Record, member, reader)                                               \
    +[](Record& r, const json::Value& v) -> Result<void> {                                 \
        auto e = reader(v);                                                                \
        if (!e) return std::unexpected(e.error());                                         \
        r.member = *e;                                                                     \
        return {};                                                                         \
    }

const std::array<FieldRule<RelayContextSelection>, 3> k_selection_fields{{
    {"mcpServers", false, TESSALO_LIST(RelayContextSelection, mcp_servers)},
    {"skills", false, TESSALO_LIST(RelayContextSelection, skills)},
    {"plugins", false, TESSALO_LIST(RelayContextSelection, plugins)},
}};

const std::array<FieldRule<RelayProfile>, 21> k_profile_fields{{
    {"id", true, TESSALO_TEXT(RelayProfile, id)},
    {"name", true, TESSALO_TEXT(RelayProfile, name)},
    {"model", false, TESSALO_TEXT(RelayProfile, model)},
    {"baseUrl", false, TESSALO_TEXT(RelayProfile, base_url)},
    {"upstreamBaseUrl", false, TESSALO_TEXT(RelayProfile, upstream_base_url)},
    {"apiKey", false,
     +[](RelayProfile& r, const json::Value& v) -> Result<void> {
         // Older files wrote a missing key as null; it reads as empty.
         if (v.is_null()) {
             r.api_key.clear();
             return {};
         }
         auto s = detail::read_string(v);
         if (!s) return std::unexpected(s.error());
         r.api_key = std::move(*s);
         return {};
     }},
    {"protocol", false, TESSALO_ENUM(RelayProfile, protocol, read_relay_protocol)},
    {"relayMode", false, TESSALO_ENUM(RelayProfile, relay_mode, read_relay_mode)},
    {"officialMixApiKey", false, TESSALO_FLAG(RelayProfile, official_mix_api_key)},
    {"testModel", false, TESSALO_TEXT(RelayProfile, test_model)},
    {"configContents", false, TESSALO_TEXT(RelayProfile, config_contents)},
    {"authContents", false, TESSALO_TEXT(RelayProfile, auth_contents)},
    {"useCommonConfig", false, TESSALO_FLAG(RelayProfile, use_common_config)},
    {"contextSelection", false,
     +[](RelayProfile& r, const json::Value& v) -> Result<void> {
         auto s = RelayContextSelection::from_json(v);
         if (!s) return std::unexpected(s.error());
         r.context_selection = std::move(*s);
         return {};
     }},
    {"contextSelectionInitialized", false, TESSALO_FLAG(RelayProfile, context_selection_initialized)},
    {"contextWindow", false, TESSALO_TEXT(RelayProfile, context_window)},
    {"autoCompactLimit", false, TESSALO_TEXT(RelayProfile, auto_compact_limit)},
    {"modelInsertMode", false, TESSALO_ENUM(RelayProfile, model_insert_mode, read_relay_model_insert_mode)},
    {"modelList", false, TESSALO_TEXT(RelayProfile, model_list)},
    {"modelWindows", false, TESSALO_TEXT(RelayProfile, model_windows)},
    {"userAgent", false, TESSALO_TEXT(RelayProfile, user_agent)},
}};

const std::array<FieldRule<AggregateRelayMember>, 2> k_member_fields{{
    {"relayId", true, TESSALO_TEXT(AggregateRelayMember, relay_id)},
    {"weight", false,
     +[](AggregateRelayMember& r, const json::Value& v) -> Result<void> {
         auto n = detail::read_unsigned(v, UINT32_MAX, "u32");
         if (!n) return std::unexpected(n.error());
         r.weight = static_cast<std::uint32_t>(*n);
         return {};
     }},
}};

const std::array<FieldRule<AggregateRelayProfile>, 4> k_aggregate_fields{{
    {"id", true, TESSALO_TEXT(AggregateRelayProfile, id)},
    {"name", true, TESSALO_TEXT(AggregateRelayProfile, name)},
    {"strategy", false, TESSALO_ENUM(AggregateRelayProfile, strategy, read_aggregate_relay_strategy)},
    {"members", false,
     +[](AggregateRelayProfile& r, const json::Value& v) -> Result<void> {
         if (!v.is_array()) return std::unexpected(detail::invalid_type(v, "a sequence"));
         std::vector<AggregateRelayMember> members;
         for (const auto& element : v) {
             auto m = AggregateRelayMember::from_json(element);
             if (!m) return std::unexpected(m.error());
             members.push_back(std::move(*m));
         }
         r.members = std::move(members);
         return {};
     }},
}};

#undef TESSALO_TEXT
#undef TESSALO_FLAG
#undef TESSALO_LIST
#undef TESSALO_ENUM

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
    RelayContextSelection out;
    if (auto r = detail::read_record<RelayContextSelection>(out, value, k_selection_fields, "RelayContextSelection");
        !r)
        return std::unexpected(r.error());
    return out;
}

json::Value RelayContextSelection::to_json() const {
    json::Value out = json::Value::object();
    out["mcpServers"] = string_list(mcp_servers);
    out["skills"] = string_list(skills);
    out["plugins"] = string_list(plugins);
    return out;
}

Result<RelayProfile> RelayProfile::from_json(const json::Value& value) {
    RelayProfile out;
    out.relay_mode = RelayMode::mixed_api;  // a profile without `relayMode` is a mixed-API profile
    if (auto r = detail::read_record<RelayProfile>(out, value, k_profile_fields, "RelayProfile"); !r)
        return std::unexpected(r.error());
    return out;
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
    AggregateRelayMember out;
    if (auto r = detail::read_record<AggregateRelayMember>(out, value, k_member_fields, "AggregateRelayMember"); !r)
        return std::unexpected(r.error());
    return out;
}

json::Value AggregateRelayMember::to_json() const {
    json::Value out = json::Value::object();
    out["relayId"] = relay_id;
    out["weight"] = static_cast<std::uint64_t>(weight);
    return out;
}

Result<AggregateRelayProfile> AggregateRelayProfile::from_json(const json::Value& value) {
    AggregateRelayProfile out;
    if (auto r = detail::read_record<AggregateRelayProfile>(out, value, k_aggregate_fields, "AggregateRelayProfile"); !r)
        return std::unexpected(r.error());
    return out;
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
