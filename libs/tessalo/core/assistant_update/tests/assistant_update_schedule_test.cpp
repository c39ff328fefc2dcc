// The schedule file and its rules, the ticket store and the pending record.

#include <gtest/gtest.h>

#include "tessalo/core/assistant_update/pending.hpp"
#include "tessalo/core/assistant_update/schedule.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using assistant_update::AssistantUpdateSchedule;

constexpr std::uint64_t kNow = 1'800'000'000;

TEST(AssistantUpdateSchedule, FileReadingRules) {
    testsupport::TempDir dir;
    const fs::path path = dir.path() / "assistant-update-schedule.json";
    auto loaded = assistant_update::load_assistant_update_schedule(path);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, AssistantUpdateSchedule{}) << "a missing file is the default schedule";

    struct Case {
        const char* name;
        const char* text;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"only the counter", R"({"consecutiveFailures":3})", true},
        {"any order", R"({"snoozedVersion":"0.1.43","consecutiveFailures":0,"lastAttemptAt":5})", true},
        {"array form", R"([1,2,3,4,"v",6])", true},
        {"extra key", R"({"consecutiveFailures":0,"extra":1})", false},
        {"repeated key", R"({"consecutiveFailures":0,"consecutiveFailures":0})", false},
        {"no counter", R"({"lastAttemptAt":1})", false},
        {"counter 256", R"({"consecutiveFailures":256})", false},
        {"wrong type", R"({"consecutiveFailures":0,"snoozedUntil":"1"})", false},
        {"trailing text", R"({"consecutiveFailures":0} x)", false},
    };
    for (const auto& c : cases) {
        testsupport::write_file(path, c.text);
        auto r = assistant_update::load_assistant_update_schedule(path);
        EXPECT_EQ(r.has_value(), c.ok) << c.name;
        if (!r) {
            EXPECT_EQ(r.error().message(), "parse assistant update schedule") << c.name;
        }
    }

    fs::remove(path);
    fs::create_directory(path);
    auto unreadable = assistant_update::load_assistant_update_schedule(path);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().message(), "read assistant update schedule");
}

TEST(AssistantUpdateSchedule, RoundTripWritesEveryKeyInOrder) {
    testsupport::TempDir dir;
    const fs::path path = dir.path() / "s.json";
    AssistantUpdateSchedule s;
    s.snooze("0.1.43", kNow);
    ASSERT_TRUE(assistant_update::save_assistant_update_schedule(path, s));
    EXPECT_EQ(testsupport::read_file(path),
              "{\n  \"lastAttemptAt\": null,\n  \"lastSuccessAt\": null,\n  \"nextAutoCheckAt\": null,\n"
              "  \"consecutiveFailures\": 0,\n  \"snoozedVersion\": \"0.1.43\",\n  \"snoozedUntil\": 1800086400\n}");
    EXPECT_EQ(assistant_update::load_assistant_update_schedule(path).value(), s);
}

TEST(AssistantUpdateSchedule, DueRulesBackOffAndSaturation) {
    AssistantUpdateSchedule s;
    EXPECT_TRUE(s.should_auto_check(kNow)) << "never checked: due";
    s.next_auto_check_at = kNow;
    EXPECT_TRUE(s.should_auto_check(kNow));
    s.next_auto_check_at = kNow + 1;
    EXPECT_FALSE(s.should_auto_check(kNow));

    s.consecutive_failures = 255;
    s.record_failure(kNow);
    EXPECT_EQ(s.consecutive_failures, 255) << "the counter stops at 255";
    EXPECT_EQ(*s.next_auto_check_at, kNow + 21600);

    s.snooze("0.1.43", UINT64_MAX - 5);
    EXPECT_EQ(*s.snoozed_until, UINT64_MAX) << "adding a duration saturates";
    const auto next = s.next_auto_check_at;
    s.snooze("0.1.44", kNow);
    EXPECT_EQ(s.next_auto_check_at, next) << "a snooze leaves the next check alone";
}

assistant_update::VerifiedAssistantUpdate update_with(assistant_update::AssistantUpdateStatus status) {
    assistant_update::VerifiedAssistantUpdate u;
    u.status = status;
    u.payload_sha256 = "digest";
    return u;
}

TEST(AssistantUpdateTicketStore, OneShotTickets) {
    using assistant_update::AssistantUpdateStatus;
    assistant_update::PreparedAssistantUpdateStore store;
    auto message = [](const auto& r) { return r ? std::string("<ok>") : r.error().message(); };

    EXPECT_EQ(message(store.prepare(update_with(AssistantUpdateStatus::up_to_date), kNow)),
              "assistant update is not eligible for a ticket");
    EXPECT_EQ(message(store.consume("t", kNow)), "assistant update ticket is missing or already consumed");

    auto ticket = store.prepare(update_with(AssistantUpdateStatus::revoked), kNow);
    ASSERT_TRUE(ticket);
    EXPECT_EQ(ticket->size(), 36u);
    EXPECT_EQ(message(store.consume("   ", kNow)), "assistant update ticket is missing");
    EXPECT_EQ(message(store.consume(*ticket + " ", kNow)), "assistant update ticket does not match");
    EXPECT_EQ(message(store.consume("other", kNow)), "assistant update ticket does not match");
    EXPECT_EQ(message(store.consume(*ticket, kNow + 600)), "<ok>") << "valid at exactly the expiry second";
    EXPECT_EQ(message(store.consume(*ticket, kNow)), "assistant update ticket is missing or already consumed");

    auto late = store.prepare(update_with(AssistantUpdateStatus::available), kNow);
    EXPECT_EQ(message(store.consume("wrong", kNow + 601)), "assistant update ticket expired") << "whatever ticket is given";
    EXPECT_EQ(message(store.consume(*late, kNow)), "assistant update ticket is missing or already consumed");

    auto first = store.prepare(update_with(AssistantUpdateStatus::available), kNow);
    auto second = store.prepare(update_with(AssistantUpdateStatus::unsupported), kNow);
    EXPECT_EQ(message(store.consume(*first, kNow)), "assistant update ticket does not match") << "replaced";
    EXPECT_EQ(message(store.consume(*second, kNow)), "<ok>");
}

TEST(AssistantUpdatePending, StrictReadingAndPrettyWriting) {
    testsupport::TempDir dir;
    const fs::path path = dir.path() / "pending-assistant-update.json";
    auto none = assistant_update::load_pending_assistant_update(path);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);

    const assistant_update::PendingAssistantUpdate record{"assistant-update-3", "0.1.42", "0.1.43", "/a/b.dmg", kNow,
                                                         "updater_launched"};
    ASSERT_TRUE(assistant_update::save_pending_assistant_update(path, record));
    EXPECT_EQ(testsupport::read_file(path),
              "{\n  \"operationId\": \"assistant-update-3\",\n  \"sourceVersion\": \"0.1.42\",\n  \"targetVersion\": \"0.1.43\",\n"
              "  \"installerPath\": \"/a/b.dmg\",\n  \"createdAtUnix\": 1800000000,\n  \"status\": \"updater_launched\"\n}");
    EXPECT_EQ(**assistant_update::load_pending_assistant_update(path), record);

    const std::string full =
        R"("operationId":"a","sourceVersion":"b","targetVersion":"c","installerPath":"d","createdAtUnix":1,"status":"e")";
    for (const std::string& bad : {"{" + full + ",\"x\":1}", "{" + full + ",\"status\":\"e\"}",
                                   std::string(R"({"operationId":"a"})"), "{" + full + "} x"}) {
        testsupport::write_file(path, bad);
        auto r = assistant_update::load_pending_assistant_update(path);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().message(), "parse pending assistant update") << bad;
    }
}

}  // namespace
