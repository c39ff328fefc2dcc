// The self-update commands run whole: check with schedule and ticket, snooze, start with
// download and hand-off, status and cancel, and the start-up reconcile.

#include "manager/commands/assistant_update_commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "tessalo/core/assistant_update/fetch.hpp"
#include "tessalo/core/assistant_update/pending.hpp"
#include "tessalo/core/assistant_update/schedule.hpp"
#include "tessalo/platform/clock.hpp"
#include "tessalo/platform/env.hpp"
#include "tessalo/platform/proc.hpp"
#include "tessalo/platform/process.hpp"
#include "support/service_stand_in.hpp"
#include "support/temp_home.hpp"
#include "support/update_signer.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using answers::AssistantUpdatePayload;
using testsupport::Reply;

const std::string kInstallerPath = "/assistant/PelloryAssistant-0.1.43.dmg";
constexpr std::uint64_t kNow = 1'800'000'000;

/// Fixes the wall clock at `secs` Unix seconds.
void set_now(std::uint64_t secs) {
    platform::Clock::set_override(platform::Clock::Fixed{static_cast<std::int64_t>(secs) * 1000, 0});
}
const std::string kInstaller = std::string(70000, 'd');

json::Value answer_json(const commands::CommandResult& r) {
    auto text = commands::to_answer(r);
    EXPECT_TRUE(text);
    return json::parse_strict(*text).value();
}

/// Records the progress events of a run.
struct Events {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<AssistantUpdatePayload> list;

    assistant_update_commands::Emit emitter() {
        return [this](const AssistantUpdatePayload& p) {
            std::lock_guard lock(mutex);
            list.push_back(p);
            cv.notify_all();
        };
    }
    std::vector<AssistantUpdatePayload> wait_for(std::size_t count, std::chrono::milliseconds limit = 5s) {
        std::unique_lock lock(mutex);
        cv.wait_for(lock, limit, [&] { return list.size() >= count; });
        return list;
    }
    std::vector<AssistantUpdatePayload> wait_for_state(std::string_view state, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        cv.wait_for(lock, limit, [&] {
            return std::any_of(list.begin(), list.end(), [&](const AssistantUpdatePayload& p) { return p.state == state; });
        });
        return list;
    }
};

class AssistantUpdateCommands : public ::testing::Test {
protected:
    testsupport::TempHome home;
    testsupport::ServiceStandIn service{{.tls = true, .dns_names = {"download.pellory.com"}}};
    testsupport::UpdateSigner signer;
    testsupport::TempDir tools;
    std::string envelope;

    void SetUp() override {
        platform::env::set("TESSALO_DEV_SERVICE_BASE", service.origin());
        platform::env::set("TESSALO_DEV_CA_FILE", service.ca_file().string());
        platform::env::set("TESSALO_DEV_UPDATE_PUBLIC_KEY", signer.public_key_base64());
        platform::env::set("TESSALO_DEV_CONNECT_TO", "download.pellory.com:443:127.0.0.1:" + std::to_string(service.port()));
        platform::env::set("TESSALO_DEV_TOOL_DIR", tools.path().string());
        set_now(kNow);
        assistant_update_commands::clear_active_operation();
        publish(testsupport::sample_manifest(kNow + 3600, kInstaller));
        service.reply(kInstallerPath, Reply{.body = kInstaller, .content_type = "application/octet-stream"});
    }
    void TearDown() override {
        for (const char* v : {"TESSALO_DEV_SERVICE_BASE", "TESSALO_DEV_CA_FILE", "TESSALO_DEV_UPDATE_PUBLIC_KEY",
                              "TESSALO_DEV_CONNECT_TO", "TESSALO_DEV_TOOL_DIR"})
            platform::env::remove(v);
        assistant_update_commands::clear_active_operation();
        assistant_update_commands::set_download_limits_for_tests(std::nullopt);
        platform::Clock::set_override(std::nullopt);
    }

    void publish(const json::Value& manifest) {
        envelope = signer.envelope(manifest);
        service.reply(std::string(assistant_update::MANIFEST_PATH), Reply{.body = envelope});
    }

    json::Value check(bool automatic, bool force = false) {
        return answer_json(assistant_update_commands::check_assistant_update({automatic, force}));
    }

    fs::path schedule_path() const { return home.state_dir() / "assistant-update-schedule.json"; }

    void fake_open(int exit_code) {
        testsupport::write_file(tools.path() / "open",
                                "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (tools.path() / "open.args").string() + "\"\nexit " +
                                    std::to_string(exit_code) + "\n");
        fs::permissions(tools.path() / "open", fs::perms::owner_all);
    }
};

TEST_F(AssistantUpdateCommands, CheckGivesATicketSnoozeHoldsItBackAndForceOverrides) {
    auto available = check(false);
    EXPECT_EQ(available["status"], "ok");
    EXPECT_EQ(available["message"], "发现可用更新。");
    EXPECT_EQ(available["state"], "available");
    EXPECT_EQ(available["currentVersion"], "0.1.42");
    EXPECT_EQ(available["targetVersion"], "0.1.43");
    EXPECT_EQ(available["fileSize"], kInstaller.size());
    EXPECT_EQ(available["updateTicket"].get<std::string>().size(), 36u);

    auto snoozed = answer_json(assistant_update_commands::snooze_assistant_update({" 0.1.43 "}));
    EXPECT_EQ(snoozed["message"], "稍后会再次提醒。");
    EXPECT_EQ(snoozed["targetVersion"], "0.1.43") << "stored trimmed";
    EXPECT_EQ(snoozed["currentVersion"], "");

    auto held = check(false);
    EXPECT_EQ(held["status"], "ok");
    EXPECT_EQ(held["state"], "snoozed");
    EXPECT_EQ(held["message"], "该版本稍后会再次提醒。");
    EXPECT_EQ(held["updateTicket"], "");

    auto forced = check(true, true);
    EXPECT_EQ(forced["state"], "available");
    EXPECT_EQ(forced["updateTicket"].get<std::string>().size(), 36u);

    // A snoozed text that differs in any byte does not hold the version back.
    (void)assistant_update_commands::snooze_assistant_update({"v0.1.43"});
    EXPECT_EQ(check(false)["state"], "available");

    // Snooze text limits: 64 bytes pass, 65 fail.
    EXPECT_EQ(answer_json(assistant_update_commands::snooze_assistant_update({std::string(64, '1')}))["status"], "ok");
    auto too_long = answer_json(assistant_update_commands::snooze_assistant_update({std::string(65, '1')}));
    EXPECT_EQ(too_long["message"], "版本信息无效。");
}

TEST_F(AssistantUpdateCommands, FailedChecksBackOffAndASuccessResets) {
    service.reply(std::string(assistant_update::MANIFEST_PATH), Reply{.status = 404, .body = "{}"});
    for (int i = 1; i <= 4; ++i) {
        set_now(kNow + 100 * i);
        auto r = check(true, true);
        EXPECT_EQ(r["status"], "failed");
        EXPECT_EQ(r["message"], "检查更新没有完成，请检查网络连接后重试：assistant update manifest request failed");
        EXPECT_EQ(r["state"], "failed");
        const auto golden = fs::path(TESSALO_SOURCE_DIR) / "libs/tessalo/core/assistant_update/tests/golden" /
                            ("schedule_after_" + std::to_string(i) + "_failures.json");
        EXPECT_EQ(testsupport::read_file(schedule_path()), testsupport::read_file(golden)) << "after failure " << i;
        auto file = json::parse_strict(testsupport::read_file(schedule_path())).value();
        EXPECT_EQ(r["nextAutoCheckAt"], file["nextAutoCheckAt"]);
    }
    EXPECT_EQ(service.requests_to(std::string(assistant_update::MANIFEST_PATH)).size(), 4u) << "a 404 is not retried";

    // Not due yet: the automatic check stays off the network and leaves the file alone; at
    // the due second it runs.
    const std::string before = testsupport::read_file(schedule_path());
    set_now(kNow + 400 + 21600 - 1);
    auto not_due = check(true);
    EXPECT_EQ(not_due["message"], "暂未到自动检查时间。");
    EXPECT_EQ(not_due["state"], "not_due");
    EXPECT_EQ(not_due["nextAutoCheckAt"], kNow + 400 + 21600);
    EXPECT_EQ(testsupport::read_file(schedule_path()), before);
    EXPECT_EQ(service.requests_to(std::string(assistant_update::MANIFEST_PATH)).size(), 4u);

    publish(testsupport::sample_manifest(kNow + 90000, kInstaller));
    set_now(kNow + 400 + 21600);
    auto ok = check(true);
    EXPECT_EQ(ok["status"], "ok");
    EXPECT_EQ(ok["nextAutoCheckAt"], kNow + 400 + 21600 + 86400);
    auto file = json::parse_strict(testsupport::read_file(schedule_path())).value();
    EXPECT_EQ(file["consecutiveFailures"], 0);
    EXPECT_EQ(file["lastSuccessAt"], kNow + 400 + 21600);
}

TEST_F(AssistantUpdateCommands, ClockThatWentBackMakesTheAutomaticCheckDue) {
    assistant_update::AssistantUpdateSchedule s;
    s.last_success_at = kNow + 301;
    s.last_attempt_at = kNow + 301;
    s.next_auto_check_at = kNow + 86400;
    s.consecutive_failures = 2;
    ASSERT_TRUE(assistant_update::save_assistant_update_schedule(schedule_path(), s));
    EXPECT_EQ(check(true)["state"], "available");
    auto file = json::parse_strict(testsupport::read_file(schedule_path())).value();
    EXPECT_EQ(file["lastSuccessAt"], kNow) << "cleared, then the outcome applied";

    s.last_success_at = kNow + 300;
    s.last_attempt_at = kNow + 300;
    ASSERT_TRUE(assistant_update::save_assistant_update_schedule(schedule_path(), s));
    EXPECT_EQ(check(true)["state"], "not_due") << "300 seconds ahead is within the allowed skew";
}

TEST_F(AssistantUpdateCommands, ReconcileSettlesThePendingRecord) {
    const fs::path pending = home.state_dir() / "pending-assistant-update.json";
    const fs::path log = home.state_dir() / "tessalo.log";
    struct Case {
        const char* name;
        const char* target;
        std::uint64_t created;
        const char* event;  // nullptr: nothing logged, file kept
    };
    const std::vector<Case> cases = {
        {"target is running", "0.1.42", kNow + 50000, "assistant_update.completed"},
        {"other version, exactly an hour", "0.1.43", kNow - 3600, nullptr},
        {"other version, an hour and a second", "0.1.43", kNow - 3601, "assistant_update.incomplete"},
        {"other version, in the future", "0.1.43", kNow + 10, nullptr},
        {"v-written running version differs", "v0.1.42", kNow - 3600, nullptr},
    };
    for (const auto& c : cases) {
        fs::remove(log);
        ASSERT_TRUE(assistant_update::save_pending_assistant_update(
            pending, {"assistant-update-1", "0.1.41", c.target, "/x/y.dmg", c.created, "updater_launched"}));
        assistant_update::reconcile_pending_assistant_update();
        const std::string lines = fs::exists(log) ? testsupport::read_file(log) : "";
        if (c.event) {
            auto line = json::parse_strict(lines.substr(0, lines.find('\n'))).value();
            EXPECT_EQ(line["event"], c.event) << c.name;
            EXPECT_EQ(json::write_compact(line["detail"]),
                      std::string(R"({"source_version":"0.1.41","target_version":")") + c.target + "\"}")
                << c.name;
            EXPECT_FALSE(fs::exists(pending)) << c.name;
        } else {
            EXPECT_EQ(lines, "") << c.name;
            EXPECT_TRUE(fs::exists(pending)) << c.name;
        }
    }
    // An unreadable record stays untouched and nothing is logged.
    fs::remove(log);
    testsupport::write_file(pending, R"({"operationId":"a","sourceVersion":"0.1.41","targetVersion":"0.1.42","installerPath":"","createdAtUnix":1,"status":"x","extra":1})");
    assistant_update::reconcile_pending_assistant_update();
    EXPECT_FALSE(fs::exists(log));
    EXPECT_TRUE(fs::exists(pending));
}

TEST_F(AssistantUpdateCommands, UnreadableScheduleFailsEveryCheck) {
    testsupport::write_file(schedule_path(), R"({"consecutiveFailures":0,"extra":1})");
    auto r = check(false);
    EXPECT_EQ(r["status"], "failed");
    EXPECT_EQ(r["message"], "读取更新状态失败：parse assistant update schedule");
    EXPECT_EQ(r["state"], "");
}

TEST_F(AssistantUpdateCommands, StartWithoutUpdaterOpensTheDiskImage) {
    fake_open(0);
    Events events;
    auto ticket = check(false)["updateTicket"].get<std::string>();
    auto answer = answer_json(assistant_update_commands::start_assistant_update(events.emitter(), {ticket}));
    EXPECT_EQ(answer["status"], "ok");
    EXPECT_EQ(answer["message"], "安装包已打开，请按提示替换应用。");
    EXPECT_EQ(answer["state"], "installer_opened");
    EXPECT_EQ(answer["targetVersion"], "0.1.43");
    EXPECT_EQ(answer["operationId"], "");
    const fs::path installer = home.state_dir() / "assistant-updates" / "PelloryAssistant-0.1.43.dmg";
    EXPECT_EQ(testsupport::read_file(tools.path() / "open.args"), installer.string() + "\n");
    EXPECT_EQ(testsupport::read_file(installer), kInstaller);
    auto pending = assistant_update::load_pending_assistant_update(home.state_dir() / "pending-assistant-update.json");
    ASSERT_TRUE(pending && *pending);
    EXPECT_EQ((*pending)->status, "updater_launched") << "written before the updater is looked for";
    EXPECT_EQ((*pending)->target_version, "0.1.43");
    EXPECT_FALSE(assistant_update_commands::active_operation_snapshot()) << "the slot is emptied";
    for (const auto& e : events.list) EXPECT_EQ(e.state, "downloading") << "the fallback sends no event of its own";

    // The same ticket again: used up.
    auto again = answer_json(assistant_update_commands::start_assistant_update(events.emitter(), {ticket}));
    EXPECT_EQ(again["message"], "更新确认已失效，请重新检查：assistant update ticket is missing or already consumed");

    // A cached installer: no request, exactly one progress event at 100 percent.
    const auto before = service.requests_to(kInstallerPath).size();
    Events cached;
    auto second = check(false)["updateTicket"].get<std::string>();
    (void)assistant_update_commands::start_assistant_update(cached.emitter(), {second});
    EXPECT_EQ(service.requests_to(kInstallerPath).size(), before);
    ASSERT_EQ(cached.list.size(), 1u);
    EXPECT_EQ(cached.list[0].percent, 100);
    EXPECT_EQ(cached.list[0].downloaded_bytes, kInstaller.size());
}

TEST_F(AssistantUpdateCommands, StartWithNoUpdaterAndNoOpenFails) {
    Events events;
    auto ticket = check(false)["updateTicket"].get<std::string>();
    auto answer = answer_json(assistant_update_commands::start_assistant_update(events.emitter(), {ticket}));
    EXPECT_EQ(answer["status"], "failed");
    EXPECT_EQ(answer["message"], "安装包未能打开，请重试或联系支持。");
    EXPECT_EQ(answer["state"], "failed");
}

TEST_F(AssistantUpdateCommands, RepublishedManifestFailsTheTargetCheck) {
    auto ticket = check(false)["updateTicket"].get<std::string>();
    auto m = testsupport::sample_manifest(kNow + 7200, kInstaller);
    publish(m);  // same version, other payload bytes
    Events events;
    auto answer = answer_json(assistant_update_commands::start_assistant_update(events.emitter(), {ticket}));
    EXPECT_EQ(answer["status"], "failed");
    EXPECT_EQ(answer["message"], "版本信息已更新，请重新确认。");
}

TEST_F(AssistantUpdateCommands, CancelDuringDownloadAndBusySlot) {
    // Two chunks, then the server holds back the rest: the run stays in its download for as
    // long as the test needs, however slow the machine, until the cancel ends it.
    service.reply(kInstallerPath, Reply{.body = kInstaller, .content_type = "application/octet-stream", .chunk_size = 4096,
                                        .stall_after = 8192});
    Events events;
    auto ticket = check(false)["updateTicket"].get<std::string>();
    std::optional<json::Value> answer;
    std::thread run([&] { answer = answer_json(assistant_update_commands::start_assistant_update(events.emitter(), {ticket})); });
    auto first = events.wait_for(1);
    ASSERT_FALSE(first.empty());
    const std::string op = first[0].operation_id;
    EXPECT_TRUE(op.starts_with("assistant-update-"));

    auto status = answer_json(assistant_update_commands::assistant_update_status());
    EXPECT_EQ(status["message"], "已读取更新状态。");
    EXPECT_EQ(status["state"], "downloading");
    EXPECT_EQ(status["downloadedBytes"], 0) << "the slot's payload is not changed by progress";

    // A second start while the first downloads: busy, after using up its ticket.
    auto other_ticket = check(false)["updateTicket"].get<std::string>();
    Events other_events;
    auto busy = answer_json(assistant_update_commands::start_assistant_update(other_events.emitter(), {other_ticket}));
    EXPECT_EQ(busy["status"], "busy");
    EXPECT_EQ(busy["message"], "已有更新正在进行。");

    auto wrong = answer_json(assistant_update_commands::cancel_assistant_update({op + "x"}));
    EXPECT_EQ(wrong["message"], "当前更新不能取消。");
    auto cancelling = answer_json(assistant_update_commands::cancel_assistant_update({op}));
    EXPECT_EQ(cancelling["status"], "ok");
    EXPECT_EQ(cancelling["message"], "正在取消下载。");
    EXPECT_EQ(cancelling["state"], "cancelling");
    run.join();
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["message"], "下载安装包失败：assistant update download cancelled");
    auto idle = answer_json(assistant_update_commands::assistant_update_status());
    EXPECT_EQ(idle["state"], "idle");
    EXPECT_EQ(idle["currentVersion"], "0.1.42");
    EXPECT_EQ(answer_json(assistant_update_commands::cancel_assistant_update({op}))["message"], "当前没有可取消的更新。");
    for (const auto& e : fs::directory_iterator(home.state_dir() / "assistant-updates"))
        EXPECT_FALSE(e.path().string().ends_with(".part")) << e.path();
}

// ---- hand-off from a bundle: this test program, copied into a fixture bundle, runs the
// child scenario below, because the manager looks for the updater beside its own executable.

constexpr const char* kChildFlag = "TESSALO_TEST_HANDOFF_CHILD";

TEST_F(AssistantUpdateCommands, HandOffChildScenario) {
    if (!std::getenv(kChildFlag)) GTEST_SKIP() << "runs only inside the fixture bundle";
    Events events;
    auto ticket = check(false)["updateTicket"].get<std::string>();
    auto answer = commands::to_answer(assistant_update_commands::start_assistant_update(events.emitter(), {ticket}));
    const bool updater_fails = std::getenv("UPDATER_EXIT") && std::string(std::getenv("UPDATER_EXIT")) != "0";
    // A failing updater reports through the wait thread; a successful one sends nothing more.
    auto list = events.wait_for_state("failed", updater_fails ? 10s : 500ms);
    json::Value out = json::Value::object();
    out["answer"] = json::parse_strict(*answer).value();
    out["events"] = json::Value::array();
    for (const auto& e : list) out["events"].push_back(answers::to_json(e));
    out["envelope"] = envelope;
    out["slot_empty"] = !assistant_update_commands::active_operation_snapshot().has_value();
    testsupport::write_file(std::getenv("HANDOFF_RESULT"), json::write_compact(out));
}

class AssistantUpdateHandOff : public ::testing::Test {
protected:
    testsupport::TempDir bundle_root;
    fs::path contents() const { return bundle_root.path() / "Fixture.app" / "Contents"; }

    json::Value run_in_bundle(int updater_exit, bool with_updater = true) {
        fs::create_directories(contents() / "MacOS");
        auto self = platform::current_exe();
        EXPECT_TRUE(self);
        const fs::path manager = contents() / "MacOS" / "PelloryAssistantManager";
        fs::copy_file(*self, manager, fs::copy_options::overwrite_existing);
        fs::permissions(manager, fs::perms::owner_all);
        if (with_updater) {
            fs::create_directories(contents() / "Helpers");
            const fs::path args = bundle_root.path() / "updater.args";
            // The child's HOME goes away with it: the fake keeps a copy of the hand-off file
            // and its mode for the checks below.
            const std::string root = bundle_root.path().string();
            testsupport::write_file(contents() / "Helpers" / "pellory-updater",
                                    "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + args.string() + "\"\n"
                                    "cp \"${1#--manifest=}\" \"" + root + "/handoff.copy\"\n"
                                    "stat -c %a \"${1#--manifest=}\" > \"" + root + "/handoff.mode\"\nexit " +
                                        std::to_string(updater_exit) + "\n");
            fs::permissions(contents() / "Helpers" / "pellory-updater", fs::perms::owner_all);
        }
        const fs::path result = bundle_root.path() / "result.json";
        platform::process::Options options;
        auto env = platform::env::snapshot();
        env.push_back(std::string(kChildFlag) + "=1");
        env.push_back("HANDOFF_RESULT=" + result.string());
        env.push_back("UPDATER_EXIT=" + std::to_string(updater_exit));
        options.environment = env;
        options.deadline = 60s;
        auto out = platform::process::run(manager, {"--gtest_filter=AssistantUpdateCommands.HandOffChildScenario"}, options);
        EXPECT_TRUE(out && out->success()) << (out ? out->out + out->err : out.error().full());
        return json::parse_strict(testsupport::read_file(result)).value();
    }
};

TEST_F(AssistantUpdateHandOff, UpdaterGetsExactlyThreeArgumentsAndAPrivateCopyOfTheEnvelope) {
    auto r = run_in_bundle(0);
    EXPECT_EQ(r["answer"]["status"], "ok");
    EXPECT_EQ(r["answer"]["message"], "正在自动退出并替换应用，完成后将重新启动。若权限不足，请打开 DMG 手动安装。");
    EXPECT_EQ(r["answer"]["state"], "installing");
    EXPECT_EQ(r["answer"]["percent"], 100);
    EXPECT_EQ(r["answer"]["downloadedBytes"], 0);
    EXPECT_FALSE(r["slot_empty"].get<bool>()) << "after a hand-off the slot keeps the installing operation";

    auto lines = testsupport::read_file(bundle_root.path() / "updater.args");
    std::vector<std::string> args;
    for (std::size_t pos = 0, end; (end = lines.find('\n', pos)) != std::string::npos; pos = end + 1)
        args.push_back(lines.substr(pos, end - pos));
    ASSERT_EQ(args.size(), 3u) << lines;
    ASSERT_TRUE(args[0].starts_with("--manifest="));
    const fs::path handoff = args[0].substr(11);
    EXPECT_TRUE(handoff.filename().string().starts_with("assistant-update-"));
    EXPECT_TRUE(args[1].starts_with("--installer=") && args[1].ends_with("assistant-updates/PelloryAssistant-0.1.43.dmg"));
    EXPECT_EQ(handoff.parent_path(), fs::path(args[1].substr(12)).parent_path()) << "the hand-off file lies beside the installer";
    EXPECT_TRUE(args[2].starts_with("--manager-pid="));
    EXPECT_EQ(testsupport::read_file(bundle_root.path() / "handoff.copy"), r["envelope"].get<std::string>())
        << "byte-identical to the envelope";
    EXPECT_EQ(testsupport::read_file(bundle_root.path() / "handoff.mode"), "600\n");
}

TEST_F(AssistantUpdateHandOff, FailingUpdaterGivesOneFailedEventAndEmptiesTheSlot) {
    auto r = run_in_bundle(1);
    EXPECT_EQ(r["answer"]["state"], "installing");
    std::vector<json::Value> failed;
    for (const auto& e : r["events"])
        if (e["state"] == "failed") failed.push_back(e);
    ASSERT_EQ(failed.size(), 1u) << json::write_compact(r["events"]);
    EXPECT_EQ(failed[0]["releaseNotes"], json::Value::array({"更新未完成，当前助手仍可使用。请重新检查更新；持续失败时联系支持。"}));
    EXPECT_EQ(failed[0]["targetVersion"], "0.1.43");
    EXPECT_TRUE(r["slot_empty"].get<bool>());
}

}  // namespace
