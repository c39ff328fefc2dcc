#include "tessalo/core/launch_status/launch_status.hpp"

#include <gtest/gtest.h>

#include "support/temp_home.hpp"

namespace {

using launch_status::LaunchStatus;
using launch_status::StatusStore;

TEST(LaunchStatus, ParsesRecordsAndRefusesMalformedOnes) {
    struct Case {
        std::string text;
        std::optional<LaunchStatus> expected;
        const char* why;
    };
    const Case cases[] = {
        {R"({"status":"ok","message":"m","started_at_ms":5})", LaunchStatus{"ok", "m", 5, {}, {}, {}},
         "optional keys missing read as null"},
        {R"({"status":"ok","message":"m","started_at_ms":5,"debug_port":9229,"helper_port":null,"codex_app":"/A","x":1})",
         LaunchStatus{"ok", "m", 5, 9229, {}, "/A"}, "unknown keys are ignored"},
        {"{\"status\":\"ok\",\"message\":\"m\",\"started_at_ms\":5}\n  ", LaunchStatus{"ok", "m", 5, {}, {}, {}},
         "trailing white space"},
        {R"({"status":"ok","message":"m"})", std::nullopt, "started_at_ms is required"},
        {R"({"status":"ok","status":"x","message":"m","started_at_ms":5})", std::nullopt, "repeated key"},
        {R"({"status":"ok","message":"m","started_at_ms":-1})", std::nullopt, "negative time"},
        {R"({"status":"ok","message":"m","started_at_ms":5,"debug_port":65536})", std::nullopt, "port above 65535"},
        {R"({"status":1,"message":"m","started_at_ms":5})", std::nullopt, "wrong type"},
        {R"({"status":"ok","message":"m","started_at_ms":5} x)", std::nullopt, "trailing garbage"},
        {"", std::nullopt, "empty"},
        {R"(["ok","m",5])", std::nullopt, "only an object is a record, not its values in order"},
        {R"({"status":"ok","message":"m","started_at_ms":5.0})", std::nullopt, "a time is a whole number"},
        {R"({"status":"ok","message":"m","started_at_ms":5,"helper_port":-1})", std::nullopt, "negative port"},
        {R"({"status":"ok","message":null,"started_at_ms":5})", std::nullopt, "null is no message"},
    };
    for (const auto& c : cases) EXPECT_EQ(launch_status::parse(c.text), c.expected) << c.why;
}

TEST(LaunchStatus, WritesAllSixKeysInOrder) {
    EXPECT_EQ(json::write_compact(launch_status::to_json({"ok", "m", 7, {}, 80, {}})),
              R"({"status":"ok","message":"m","started_at_ms":7,"debug_port":null,"helper_port":80,"codex_app":null})");
}

TEST(LaunchStatus, StoreReadsTheDefaultFile) {
    testsupport::TempHome home;
    auto store = StatusStore::default_store();
    EXPECT_EQ(store.path, home.state_dir() / "latest-status.json");
    auto missing = store.load_latest();
    ASSERT_TRUE(missing);
    EXPECT_EQ(*missing, std::nullopt) << "a missing file is no status";

    testsupport::write_file(store.path, "not json");
    ASSERT_TRUE(store.load_latest());
    EXPECT_EQ(*store.load_latest(), std::nullopt) << "a malformed file is no status, silently";

    testsupport::write_file(store.path, R"({"status":"ok","message":"m","started_at_ms":1})");
    EXPECT_EQ(store.load_latest()->value().status, "ok");

    for (bool as_dir : {false, true}) {
        std::filesystem::remove_all(store.path);
        if (as_dir) std::filesystem::create_directories(store.path);
        else testsupport::write_file(store.path, "{\"status\":\"\xFF\"}");
        auto r = store.load_latest();
        ASSERT_FALSE(r) << (as_dir ? "a folder" : "invalid UTF-8") << " is a read error";
        EXPECT_EQ(r.error().message(), "failed to read latest status " + store.path.string());
        EXPECT_EQ(r.error().lines().size(), 2u);
    }
}

}  // namespace
