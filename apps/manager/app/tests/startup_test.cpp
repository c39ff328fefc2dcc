// The start-up's order and the guard outcomes, with recorded neighbours and a FakeShell.

#include <algorithm>

#include <gtest/gtest.h>

#include "manager/app/main_window.hpp"
#include "manager/bridge/events.hpp"
#include "manager/app/startup.hpp"
#include "tessalo/platform/fake_shell.hpp"

namespace {

using app::GuardOutcome;

struct Recorder;
std::unique_ptr<platform::FakeShell> make_observed(Recorder& r);

struct Recorder {
    std::vector<std::string> steps;
    std::vector<std::pair<std::string, std::string>> events;  // name, compact detail
    platform::FakeShell* shell = nullptr;  // valid while run() holds the shell
    bool shell_made = false;
    std::weak_ptr<void> guard;

    app::Services services(GuardOutcome outcome,
                           tessalo::Result<std::shared_ptr<void>> ephemeral = std::make_shared<int>(0)) {
        app::Services s;
        s.log = [this](std::string_view event, const json::Value& detail) {
            steps.push_back("log " + std::string(event));
            events.emplace_back(std::string(event), json::write_compact(detail));
        };
        s.install_panic_logger = [this] { steps.push_back("panic_logger"); };
        s.reconcile_pending_update = [this] { steps.push_back("reconcile"); };
        s.recover_relay_switch = [this] { steps.push_back("relay_recovery"); };
        s.guard_port = [] { return std::uint16_t{45123}; };
        s.acquire_guard = [this, outcome](std::uint16_t port) {
            steps.push_back("guard " + std::to_string(port));
            guard = outcome.holder;
            return outcome;
        };
        s.bind_ephemeral = [this, ephemeral] {
            steps.push_back("ephemeral");
            if (ephemeral) guard = *ephemeral;
            return ephemeral;
        };
        s.image_skill_cli = [this](const std::vector<std::string>& args) {
            std::string joined = "image_skill";
            for (const auto& a : args) joined += " " + a;
            steps.push_back(joined);
            return 7;
        };
        s.make_shell = [this]() -> tessalo::Result<std::unique_ptr<platform::Shell>> {
            steps.push_back("make_shell");
            auto fake = make_observed(*this);
            shell = fake.get();
            shell_made = true;
            return std::unique_ptr<platform::Shell>(std::move(fake));
        };
        s.connect_dispatcher = [this](platform::Shell&) { steps.push_back("dispatcher"); };
        return s;
    }

    // What the shell looked like when run() destroyed it.
    bool had_main_window = false;
    std::vector<std::string> shell_calls;
};

/// run() owns the shell it made and destroys it on return; this one reports what it held.
struct ObservedShell final : platform::FakeShell {
    explicit ObservedShell(Recorder& r) : recorder(r) {}
    ~ObservedShell() override {
        recorder.had_main_window = window("main") != nullptr;
        recorder.shell_calls = calls();
        recorder.shell = nullptr;
    }
    Recorder& recorder;
};

std::unique_ptr<platform::FakeShell> make_observed(Recorder& r) { return std::make_unique<ObservedShell>(r); }

int run_with(app::Services s, std::vector<std::string> args) {
    std::vector<char*> argv;
    std::string program = "PelloryAssistantManager";
    argv.push_back(program.data());
    for (auto& a : args) argv.push_back(a.data());
    return app::run_manager(static_cast<int>(argv.size()), argv.data(), std::move(s));
}

GuardOutcome held() { return GuardOutcome{GuardOutcome::Kind::held, {}, {}, std::make_shared<int>(1)}; }

TEST(Startup, RunsTheStepsInOrderAndOpensTheWindow) {
    Recorder r;
    EXPECT_EQ(run_with(r.services(held()), {}), 0);
    const std::vector<std::string> expected{"panic_logger", "reconcile", "log manager.start", "guard 45123",
                                            "relay_recovery", "make_shell", "dispatcher"};
    EXPECT_EQ(r.steps, expected) << "the panic logger, the reconcile and the start event come before the guard; "
                                    "an interrupted relay switch is settled by the one instance before any command runs";
    EXPECT_EQ(r.events.front().second, R"({"version":"0.1.42"})");
    EXPECT_TRUE(r.had_main_window) << "the set-up step ran";
    EXPECT_TRUE(r.guard.expired()) << "the guard is released when the start-up returns";
}

TEST(Startup, LoosenedStateModesAreTightenedFirstAndLoggedOnce) {
    struct Case {
        std::vector<std::string> changed;
        std::vector<std::string> steps;
    };
    const std::vector<Case> cases{
        {{"/h/.davaz-irozuvo-rorave", "/h/.davaz-irozuvo-rorave/settings.json"},
         {"tighten", "log state.permissions_tightened", "panic_logger", "reconcile", "log manager.start"}},
        {{}, {"tighten", "panic_logger", "reconcile", "log manager.start"}},
    };
    for (const auto& c : cases) {
        Recorder r;
        auto s = r.services(held());
        s.tighten_state_permissions = [&r, &c] {
            r.steps.push_back("tighten");
            return c.changed;
        };
        EXPECT_EQ(run_with(std::move(s), {}), 0);
        ASSERT_GE(r.steps.size(), c.steps.size());
        EXPECT_EQ(std::vector<std::string>(r.steps.begin(), r.steps.begin() + static_cast<long>(c.steps.size())), c.steps)
            << "the modes are closed before anything else writes to the state folder; one line only when "
               "something changed";
        if (!c.changed.empty()) {
            EXPECT_EQ(r.events.front().second,
                      R"({"paths":["/h/.davaz-irozuvo-rorave","/h/.davaz-irozuvo-rorave/settings.json"]})");
        }
    }
}

TEST(Startup, AnotherInstanceEndsWithZeroAndNoWindow) {
    Recorder r;
    EXPECT_EQ(run_with(r.services(GuardOutcome{GuardOutcome::Kind::already_running}), {}), 0);
    const std::vector<std::string> expected{"panic_logger", "reconcile", "log manager.start", "guard 45123",
                                            "log manager.already_running"};
    EXPECT_EQ(r.steps, expected) << "the reconcile runs even in an instance that then ends";
    EXPECT_EQ(r.events.back().second, R"({"guard_port":45123})");
}

TEST(Startup, ASecondStartAsksTheRunningInstanceToShowItsWindow) {
    struct Case {
        tessalo::Result<void> answer;
        std::string last_event;
    };
    const Case cases[] = {
        {{}, "manager.already_running"},
        {tessalo::fail("Connection refused (os error 111)"), "manager.show_request_failed"},
    };
    for (const auto& c : cases) {
        Recorder r;
        auto s = r.services(GuardOutcome{GuardOutcome::Kind::already_running});
        std::vector<std::uint16_t> asked;
        s.ask_running_to_show = [&](std::uint16_t port) {
            asked.push_back(port);
            return c.answer;
        };
        EXPECT_EQ(run_with(std::move(s), {}), 0) << "the second process still ends with 0";
        EXPECT_EQ(asked, std::vector<std::uint16_t>{45123});
        EXPECT_EQ(r.steps.back(), "log " + c.last_event);
        EXPECT_FALSE(r.shell_made);
    }
}

TEST(Startup, AShowRequestShowsTheWindowOnlyOnAHeldGuard) {
    for (const auto kind : {GuardOutcome::Kind::held, GuardOutcome::Kind::fallback}) {
        Recorder r;
        GuardOutcome outcome = held();
        outcome.kind = kind;
        auto s = r.services(outcome);
        int served = 0;
        s.serve_show_requests = [&](const std::shared_ptr<void>& guard, std::uint16_t port,
                                    std::function<void()> on_show) -> tessalo::Result<std::shared_ptr<void>> {
            ++served;
            EXPECT_EQ(guard, r.guard.lock());
            EXPECT_EQ(port, 45123);
            on_show();  // a request that arrives while the window is being set up
            return std::make_shared<int>(2);
        };
        EXPECT_EQ(run_with(std::move(s), {}), 0);
        if (kind == GuardOutcome::Kind::held) {
            EXPECT_EQ(served, 1);
            const auto& calls = r.shell_calls;
            const auto focus = std::find(calls.begin(), calls.end(), "focus_window main");
            EXPECT_NE(focus, calls.end()) << "the request shows, un-minimises and raises the window";
            EXPECT_NE(std::find(calls.begin(), focus, "unminimize_window main"), focus);
        } else {
            EXPECT_EQ(served, 0) << "without the port, the guard's socket is not ours to serve";
        }
    }
}

TEST(Startup, FallbackGuardLogsAndRuns) {
    Recorder r;
    GuardOutcome fallback{GuardOutcome::Kind::fallback, {}, "/home/u/.x/locks/loopback-port-45123.lock",
                          std::make_shared<int>(2)};
    EXPECT_EQ(run_with(r.services(fallback), {}), 0);
    ASSERT_GE(r.events.size(), 2u);
    EXPECT_EQ(r.events[1].first, "manager.guard_fallback");
    EXPECT_EQ(r.events[1].second,
              R"({"requested_guard_port":45123,"fallback_lock_path":"/home/u/.x/locks/loopback-port-45123.lock"})");
    EXPECT_TRUE(r.had_main_window) << "a fallback guard still opens the window";
}

TEST(Startup, GuardFailureFallsBackToAnEphemeralListener) {
    Recorder r;
    EXPECT_EQ(run_with(r.services(GuardOutcome{GuardOutcome::Kind::failed, "Permission denied"}), {}), 0);
    ASSERT_GE(r.events.size(), 2u);
    EXPECT_EQ(r.events[1].first, "manager.guard_failed");
    EXPECT_EQ(r.events[1].second, R"({"guard_port":45123,"error":"Permission denied"})");
    EXPECT_NE(std::find(r.steps.begin(), r.steps.end(), "ephemeral"), r.steps.end());
    EXPECT_TRUE(r.had_main_window) << "the manager runs without single-instance protection";
}

TEST(Startup, NoListenerAtAllEndsTheStartUp) {
    Recorder r;
    EXPECT_EQ(run_with(r.services(GuardOutcome{GuardOutcome::Kind::failed, "e1"}, tessalo::fail("e2")), {}), 0);
    EXPECT_EQ(r.events.back().first, "manager.guard_fallback_failed");
    EXPECT_EQ(r.events.back().second, R"({"error":"e2"})");
    EXPECT_FALSE(r.shell_made);
}

TEST(Startup, ShellBuildFailureIsLogged) {
    Recorder r;
    auto s = r.services(held());
    s.make_shell = []() -> tessalo::Result<std::unique_ptr<platform::Shell>> { return tessalo::fail("no display"); };
    EXPECT_EQ(run_with(std::move(s), {}), 0);
    EXPECT_EQ(r.events.back().first, "manager.run_failed");
    EXPECT_EQ(r.events.back().second, R"({"error":"no display"})");
}

TEST(Startup, SetupFailureIsRecordedAsAPanic) {
    Recorder r;
    auto s = r.services(held());
    auto make = s.make_shell;
    s.make_shell = [&r, make]() {
        auto shell = make();
        r.shell->failing = {"install_tray"};
        return shell;
    };
    EXPECT_NE(run_with(std::move(s), {}), 0) << "the application does not run";
    EXPECT_EQ(r.events.back().first, "manager.panic");
    EXPECT_EQ(r.events.back().second, R"({"payload":"install_tray failed","location":null})");
}

TEST(Startup, ImageSkillHandOff) {
    struct Case {
        std::vector<std::string> args;
        bool image_skill;
    } cases[] = {
        {{"--image-skill", "generate", "--x"}, true},
        {{"--image-skill"}, true},
        {{"other", "--image-skill"}, false},  // only as the first argument
        {{"--IMAGE-SKILL"}, false},           // byte for byte
        {{}, false},
    };
    for (const auto& c : cases) {
        Recorder r;
        const int code = run_with(r.services(held()), c.args);
        if (c.image_skill) {
            EXPECT_EQ(code, 7) << "the runtime's exit code is the process's";
            ASSERT_EQ(r.steps.size(), 1u) << "no panic logger, guard or start event";
            std::string expected = "image_skill";
            for (std::size_t i = 1; i < c.args.size(); ++i) expected += " " + c.args[i];
            EXPECT_EQ(r.steps.front(), expected);
        } else {
            EXPECT_EQ(code, 0);
            EXPECT_EQ(r.steps.front(), "panic_logger") << "the window application starts";
        }
    }
}

TEST(Startup, DefaultImageSkillWithoutOptionsStops) {
    auto s = app::default_services();
    EXPECT_EQ(s.image_skill_cli({}), 1) << "an empty command line prints the stop object and fails";
}

TEST(Startup, ContentSecurityPolicyText) {
    EXPECT_EQ(app::content_security_policy("https://svc.example"),
              "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: https:; "
              "font-src 'self'; connect-src 'self' https://svc.example; object-src 'none'; base-uri 'none'; "
              "frame-ancestors 'none'");
}

TEST(DispatcherConnection, PageCallsReachCommandsAndEventsReachThePage) {
    platform::FakeShell shell;
    app::connect_dispatcher(shell);

    auto answer = shell.page_invoke("main", "backend_version", "{}");
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->first);
    EXPECT_EQ(answer->second, R"({"status":"ok","message":"后端版本已读取。","version":"0.1.42"})");

    answer = shell.page_invoke("main", "no_such_command", "{}");
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->first);
    EXPECT_EQ(answer->second, "Command no_such_command not found");

    bridge::emit("codex-install-progress", json::Value{{"stage", "download"}, {"percent", 5}});
    bridge::set_event_sink({});  // the shell goes away with this test
    auto events = shell.emitted();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, "codex-install-progress");
    EXPECT_EQ(events[0].payload_json, R"({"stage":"download","percent":5})");
}

}  // namespace
