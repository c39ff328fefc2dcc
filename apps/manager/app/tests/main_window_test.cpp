// The window "main", the tray and close-to-tray, driven through a FakeShell.

#include <gtest/gtest.h>

#include "manager/app/main_window.hpp"
#include "manager/bridge/dispatcher.hpp"
#include "tessalo/platform/fake_shell.hpp"

namespace {

using platform::ButtonState;
using platform::FakeShell;
using platform::MouseButton;
using platform::TrayIconEvent;
using Kind = platform::TrayIconEvent::Kind;

class MainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        app::reset_app_exiting_for_tests();
        shell.monitor = platform::Monitor{3840, 2160, 2.0};
    }
    void TearDown() override { app::reset_app_exiting_for_tests(); }

    void start() {
        auto r = shell.run(app::setup_main_window, app::on_run_event);
        ASSERT_TRUE(r.has_value()) << r.error().message();
    }
    const FakeShell::Window& main() { return *shell.window("main"); }

    /// Sends one command through the real dispatcher, as the page would.
    std::string call(const std::string& name, json::Value args, const std::string& window = "main") {
        bridge::Dispatcher dispatcher(&shell);
        std::string text;
        dispatcher.dispatch(name, std::move(args), window, [&](bridge::Answer a) { text = a ? *a : "rejected: " + a.error(); });
        return text;
    }

    FakeShell shell;
};

TEST(MainWindowSize, FollowsThePrimaryMonitor) {
    struct Case {
        const char* name;
        std::optional<platform::Monitor> monitor;
        int height;
        int min_height;
    } cases[] = {
        {"1800 px at scale 2: 900 - 100", platform::Monitor{2880, 1800, 2.0}, 800, 720},
        {"2160 px at scale 2: lowered to 820", platform::Monitor{3840, 2160, 2.0}, 820, 720},
        {"1080 px at scale 2: raised to 480", platform::Monitor{1920, 1080, 2.0}, 480, 480},
        {"1080 px at scale 1", platform::Monitor{1920, 1080, 1.0}, 820, 720},
        {"no primary monitor", std::nullopt, 720, 720},
    };
    for (const auto& c : cases) {
        auto spec = app::main_window_spec(c.monitor);
        EXPECT_EQ(spec.inner, (platform::Size{960, c.height})) << c.name;
        EXPECT_EQ(spec.min, (platform::Size{960, c.min_height})) << c.name;
        EXPECT_EQ(spec.max, (platform::Size{960, 2160})) << c.name << ": the maximum never changes";
        EXPECT_EQ(spec.label, "main");
        EXPECT_EQ(spec.page, "/index.html");
        EXPECT_EQ(spec.title, "Pellory 助手管理控制台");
    }
}

TEST_F(MainWindow, SetupCreatesWindowTrayMenuAndCloseRuleInOrder) {
    start();
    const std::vector<std::string> expected{"run", "create_window main", "install_tray tessalo_tray",
                                            "set_default_app_menu", "on_close_requested main"};
    EXPECT_EQ(shell.calls(), expected);
    const auto* tray = shell.tray("tessalo_tray");
    ASSERT_NE(tray, nullptr);
    const std::vector<platform::MenuItem> menu{{"tray_show_main", "显示主窗口", true}, {"tray_quit_app", "退出程序", true}};
    EXPECT_EQ(tray->spec.menu, menu);
    EXPECT_FALSE(tray->spec.menu_on_left_click) << "a left click must not open the menu";
}

TEST_F(MainWindow, SetupFailureIsFatal) {
    for (const char* step : {"create_window", "install_tray", "set_default_app_menu"}) {
        FakeShell failing;
        failing.failing = {step};
        auto r = failing.run(app::setup_main_window, app::on_run_event);
        EXPECT_FALSE(r.has_value()) << step << " failing must end the set-up";
    }
}

TEST_F(MainWindow, CloseHidesUntilTheQuitFlagIsSet) {
    start();
    EXPECT_FALSE(shell.request_close("main")) << "a close request without the quit flag is cancelled";
    EXPECT_FALSE(main().visible);
    EXPECT_FALSE(main().destroyed) << "the page stays loaded while hidden";
    EXPECT_FALSE(shell.exit_code().has_value()) << "the manager keeps running in the tray";

    app::set_app_exiting();
    EXPECT_TRUE(shell.request_close("main")) << "with the quit flag set the close goes ahead";
}

TEST_F(MainWindow, TrayIconEventsThatShowTheWindow) {
    start();
    struct Case {
        const char* name;
        TrayIconEvent event;
        bool shows;
    } cases[] = {
        {"left click, button up", {Kind::click, MouseButton::left, ButtonState::up}, true},
        {"left double click", {Kind::double_click, MouseButton::left, ButtonState::down}, true},
        {"left button going down", {Kind::click, MouseButton::left, ButtonState::down}, false},
        {"right click", {Kind::click, MouseButton::right, ButtonState::up}, false},
        {"middle click", {Kind::click, MouseButton::middle, ButtonState::up}, false},
        {"pointer enters", {Kind::enter, MouseButton::left, ButtonState::up}, false},
        {"pointer moves", {Kind::move, MouseButton::left, ButtonState::up}, false},
        {"pointer leaves", {Kind::leave, MouseButton::left, ButtonState::up}, false},
    };
    for (const auto& c : cases) {
        shell.request_close("main");
        shell.minimize("main");
        ASSERT_FALSE(main().visible);
        shell.tray_icon_event("tessalo_tray", c.event);
        EXPECT_EQ(main().visible, c.shows) << c.name;
        EXPECT_EQ(main().focused, c.shows) << c.name;
        EXPECT_EQ(!main().minimized, c.shows) << c.name << ": shown means un-minimised too";
    }
}

TEST_F(MainWindow, ShowMainRunsEveryStepInOrderAndIgnoresFailures) {
    start();
    shell.request_close("main");
    shell.failing = {"unminimize_window"};
    shell.click_tray_menu("tessalo_tray", "tray_show_main");
    auto calls = shell.calls();
    const std::vector<std::string> tail(calls.end() - 3, calls.end());
    const std::vector<std::string> expected{"unminimize_window main", "show_window main", "focus_window main"};
    EXPECT_EQ(tail, expected) << "a failed un-minimise must not stop show and focus";
    EXPECT_TRUE(main().visible);
}

TEST_F(MainWindow, DockReopenShowsTheWindow) {
    start();
    shell.request_close("main");
    shell.fire(platform::RunEvent::reopen);
    EXPECT_TRUE(main().visible);
}

TEST_F(MainWindow, TrayQuitSetsTheFlagAndExitsWithZero) {
    start();
    shell.click_tray_menu("tessalo_tray", "some_other_item");
    EXPECT_FALSE(shell.exit_code().has_value()) << "an unknown item does nothing";
    shell.click_tray_menu("tessalo_tray", "tray_quit_app");
    EXPECT_TRUE(app::app_exiting());
    EXPECT_EQ(shell.exit_code(), 0);
    EXPECT_TRUE(main().destroyed) << "the window is closed, not hidden";
}

TEST_F(MainWindow, WithoutAnyTrayACloseRequestQuitsAsTheTrayExitWould) {
    shell.tray_host = false;
    start();
    shell.request_close("main");
    shell.drain();
    EXPECT_TRUE(app::app_exiting());
    EXPECT_EQ(shell.exit_code(), 0) << "a hidden window could never come back: the manager ends";
    EXPECT_TRUE(main().destroyed) << "the window is closed, not hidden";
}

TEST_F(MainWindow, ExitCommandClosesTheWindow) {
    start();
    EXPECT_EQ(call("manager_exit_app", json::Value::object()), "null");
    EXPECT_TRUE(app::app_exiting());
    EXPECT_EQ(shell.exit_code(), 0);
    EXPECT_TRUE(main().destroyed);
}

TEST_F(MainWindow, HideToTrayHidesTheCallingWindowAndKeepsRunning) {
    start();
    EXPECT_EQ(call("manager_hide_to_tray", json::Value::object()), "null");
    EXPECT_FALSE(main().visible);
    EXPECT_FALSE(app::app_exiting()) << "hiding must not touch the quit flag";
    EXPECT_FALSE(shell.exit_code().has_value());
}

TEST_F(MainWindow, UpdateTrayLabelsKeepsIdsAndRetitles) {
    start();
    json::Value args{{"showLabel", "Show"}, {"quitLabel", "Quit"}, {"windowTitle", "Manager"}};
    EXPECT_EQ(call("update_tray_labels", args), "null");
    const std::vector<platform::MenuItem> menu{{"tray_show_main", "Show", true}, {"tray_quit_app", "Quit", true}};
    EXPECT_EQ(shell.tray("tessalo_tray")->spec.menu, menu);
    EXPECT_EQ(main().spec.title, "Manager");

    shell.click_tray_menu("tessalo_tray", "tray_quit_app");
    EXPECT_EQ(shell.exit_code(), 0) << "the relabelled quit item still ends the manager";
}

TEST_F(MainWindow, UpdateTrayLabelsEdgeCases) {
    start();
    // Empty texts are used unchanged.
    EXPECT_EQ(call("update_tray_labels", json::Value{{"showLabel", ""}, {"quitLabel", ""}, {"windowTitle", ""}}),
              "null");
    EXPECT_EQ(shell.tray("tessalo_tray")->spec.menu.front().text, "");

    // A failing menu replacement keeps the current menu and still answers null.
    shell.failing = {"set_tray_menu"};
    EXPECT_EQ(call("update_tray_labels", json::Value{{"showLabel", "A"}, {"quitLabel", "B"}, {"windowTitle", "C"}}),
              "null");
    EXPECT_EQ(shell.tray("tessalo_tray")->spec.menu.back().text, "");
    shell.failing.clear();

    // Without the window "main" the tray is still relabelled.
    app::set_app_exiting();
    ASSERT_TRUE(shell.request_close("main"));
    EXPECT_EQ(call("update_tray_labels", json::Value{{"showLabel", "S"}, {"quitLabel", "Q"}, {"windowTitle", "T"}}),
              "null");
    EXPECT_EQ(shell.tray("tessalo_tray")->spec.menu.front().text, "S");

    // A missing text is refused by the argument decoding.
    EXPECT_EQ(call("update_tray_labels", json::Value{{"showLabel", "S"}, {"quitLabel", "Q"}}).rfind("rejected: ", 0), 0u);
}

TEST(WindowCommandsHeadless, AnswerNullWithoutAShell) {
    bridge::Dispatcher dispatcher(nullptr);
    for (const char* name : {"manager_hide_to_tray", "manager_exit_app"}) {
        std::string text;
        dispatcher.dispatch(name, json::Value::object(), "main", [&](bridge::Answer a) { text = a.value_or("rejected"); });
        EXPECT_EQ(text, "null") << name;
    }
}

}  // namespace
