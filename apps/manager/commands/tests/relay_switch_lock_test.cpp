// The relay switch lock, in one process through the dispatcher: a switch that ends
// abnormally while holding it is rejected as a panic and leaves the lock broken; later
// switches answer the broken-lock text, and every other command still answers.

#include <gtest/gtest.h>

#include <stdexcept>

#include "manager/bridge/dispatcher.hpp"
#include "tessalo/core/json/json.hpp"
#include "tessalo/core/relay_switch/relay_switch.hpp"
#include "support/temp_home.hpp"

namespace {

bridge::Answer call(const std::string& name, json::Value args) {
    bridge::Answer got = bridge::reject("no answer");
    bridge::Dispatcher().dispatch(name, std::move(args), "main", [&](bridge::Answer a) { got = std::move(a); });
    return got;
}

TEST(RelaySwitchLock, AFaultWhileHoldingItBreaksIt) {
    testsupport::TempHome home;
    json::Value args = json::Value::parse(
        R"({"request":{"settings":{"activeRelayId":"official","relayProfiles":[{"id":"official","name":"官方","relayMode":"official"}]},"previousActiveRelayId":""}})");

    relay_switch::set_before_home_write_for_tests([] { throw std::runtime_error("disk vanished"); });
    auto faulted = call("switch_relay_profile", args);
    relay_switch::set_before_home_write_for_tests({});
    ASSERT_FALSE(faulted.has_value());
    EXPECT_EQ(faulted.error(), "command switch_relay_profile panicked: disk vanished");
    EXPECT_FALSE(std::filesystem::exists(home.state_dir() / "settings.json"))
        << "the settings saved before the fault are taken back: there was no file";

    auto refused = call("switch_relay_profile", args);
    ASSERT_TRUE(refused.has_value()) << refused.error();
    auto answer = json::parse_strict(*refused);
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["status"], "failed");
    EXPECT_EQ((*answer)["message"], "供应商切换锁已损坏，请重启管理器后再试。");
    EXPECT_TRUE((*answer)["relay"]["backupPath"].is_null());
    EXPECT_FALSE(std::filesystem::exists(home.codex_home() / "config.toml")) << "a refused switch writes nothing";

    auto status = call("relay_status", json::Value::object());
    ASSERT_TRUE(status.has_value()) << status.error();
    EXPECT_TRUE(status->starts_with(R"({"status":"ok")")) << "the lock never blocks the other commands";
}

}  // namespace
