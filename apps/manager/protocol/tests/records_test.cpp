#include "manager/protocol/request_records.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace commands;

json::Value J(const char* text) { return json::Value::parse(text); }

/// Decodes `input` with `decode` and returns the error text, or "" on success.
template <class F>
std::string error_of(F decode, const char* input) {
    auto r = decode(J(input));
    return r ? std::string() : r.error().message();
}

TEST(RequestRecords, DefaultsApplyOnlyToAbsentKeys) {
    EXPECT_EQ(decode_log_request(J("{}"))->lines, 200u);
    EXPECT_EQ(decode_log_request(J(R"({"lines":0})"))->lines, 0u);

    auto launch = decode_launch_request(J(R"({"appPath":""})"));
    ASSERT_TRUE(launch);
    EXPECT_EQ(launch->debug_port, 9229);
    EXPECT_EQ(launch->helper_port, 57321);

    auto sw = decode_relay_profile_switch_request(J(R"({"settings":{}})"));
    ASSERT_TRUE(sw);
    EXPECT_EQ(sw->previous_active_relay_id, "");

    for (const char* input : {R"({"sessionId":"s"})", R"({"sessionId":"s","dbPath":null})"}) {
        auto del = decode_delete_local_session_request(J(input));
        ASSERT_TRUE(del) << input;
        EXPECT_EQ(del->title, "");
        EXPECT_FALSE(del->db_path.has_value()) << "absent and null both mean none: " << input;
    }
    auto exp = decode_export_local_sessions_request(J(R"({"directory":"/tmp/x"})"));
    ASSERT_TRUE(exp);
    EXPECT_TRUE(exp->sessions.empty());
}

TEST(RequestRecords, RefusalsAndTheirTexts) {
    struct Case {
        std::function<std::string(const char*)> decode;
        const char* input;
        const char* error;
    };
    auto log = [](const char* in) { return error_of(decode_log_request, in); };
    auto launch = [](const char* in) { return error_of(decode_launch_request, in); };
    auto sw = [](const char* in) { return error_of(decode_relay_profile_switch_request, in); };
    auto del = [](const char* in) { return error_of(decode_delete_local_session_request, in); };
    auto exp = [](const char* in) { return error_of(decode_export_local_sessions_request, in); };
    auto prov = [](const char* in) { return error_of(decode_provision_pellory_connection_request, in); };
    auto chan = [](const char* in) { return error_of(decode_switch_pellory_channel_request, in); };
    auto names = [](const char* in) { return error_of(decode_remove_env_conflicts_request, in); };
    const Case cases[] = {
        // wrong shape of the whole record
        {log, "null", "invalid type: null, expected struct LogRequest"},
        {log, "\"x\"", "invalid type: string \"x\", expected struct LogRequest"},
        {prov, "7", "invalid type: integer `7`, expected struct ProvisionPelloryConnectionRequest"},
        // numbers
        {log, R"({"lines":-1})", "invalid value: integer `-1`, expected u64"},
        {log, R"({"lines":1.5})", "invalid type: floating point `1.5`, expected u64"},
        {launch, R"({"debugPort":70000})", "invalid value: integer `70000`, expected u16"},
        // null is refused even where a default exists
        {launch, R"({"appPath":null})", "invalid type: null, expected a string"},
        {sw, R"({"settings":{},"previousActiveRelayId":null})", "invalid type: null, expected a string"},
        {exp, R"({"directory":"d","sessions":null})", "invalid type: null, expected a sequence"},
        {sw, R"({"settings":5})", "设置必须是 JSON 对象（load_settings 答复中的 settings 对象），收到的是数字。"},
        {sw, R"({"settings":[]})", "设置必须是 JSON 对象（load_settings 答复中的 settings 对象），收到的是数组。"},
        // missing required fields, first one in field order
        {del, R"({"title":"t"})", "missing field `sessionId`"},
        {chan, R"({})", "missing field `accessToken`"},
        {chan, R"({"accessToken":"a"})", "missing field `channel`"},
        {exp, R"({"directory":"d","sessions":[{"title":"x"}]})", "missing field `sessionId`"},
        // element types
        {names, R"({"names":["a",1]})", "invalid type: integer `1`, expected a string"},
        // array form
        {prov, R"(["a","b"])", "invalid length 2, expected fewer elements in array"},
        {chan, R"(["a"])", "invalid length 1, expected struct SwitchPelloryChannelRequest with 2 elements"},
        {del, "[]", "invalid length 0, expected struct DeleteLocalSessionRequest with 3 elements"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.decode(c.input), c.error) << c.input;
}

TEST(RequestRecords, ArrayFormAndUnknownKeys) {
    auto prov = decode_provision_pellory_connection_request(J(R"(["tok"])"));
    ASSERT_TRUE(prov);
    EXPECT_EQ(prov->access_token, "tok");

    auto exp = decode_export_local_sessions_request(J(R"(["/out"])"));
    ASSERT_TRUE(exp);
    EXPECT_EQ(exp->directory, "/out");
    EXPECT_TRUE(exp->sessions.empty());

    auto launch = decode_launch_request(J(R"(["/A.app", 1])"));
    ASSERT_TRUE(launch);
    EXPECT_EQ(launch->debug_port, 1);
    EXPECT_EQ(launch->helper_port, 57321) << "an array may stop where the rest have defaults";

    auto entry = decode_context_entry_request(J(R"({"x":1,"settings":{},"kind":"k","id":"i","tomlBody":"b","y":null})"));
    ASSERT_TRUE(entry) << "keys that are not fields are ignored";
    EXPECT_EQ(entry->toml_body, "b");

    auto del = decode_delete_local_session_request(J(R"({"sessionId":"s","dbPath":"/db","extra":[1]})"));
    ASSERT_TRUE(del);
    EXPECT_EQ(del->db_path.value_or(""), "/db");
}

}  // namespace
