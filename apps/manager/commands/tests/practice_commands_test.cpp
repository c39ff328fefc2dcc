// The practice-package commands through the real dispatcher, with the fake shell answering
// the native save dialog as the user would.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "manager/bridge/dispatcher.hpp"
#include "tessalo/platform/fake_shell.hpp"
#include "tessalo/core/practice_installers/practice_installers.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::DialogAnswer;
using platform::FakeShell;
using testsupport::read_file;
using testsupport::write_file;

class PracticeCommands : public ::testing::Test {
protected:
    /// Sends one call as the page would and runs the main thread (dialogs) until it answers:
    /// the answer text, or "rejected: " and the rejection.
    std::string call(const std::string& name, const std::string& args_json, platform::Shell* target) {
        bridge::Dispatcher dispatcher(target);
        auto answered = std::make_shared<std::promise<std::string>>();
        auto future = answered->get_future();
        auto args = json::parse_strict(args_json);
        EXPECT_TRUE(args);
        dispatcher.dispatch(name, *args, "main", [answered](bridge::Answer a) {
            answered->set_value(a ? *a : "rejected: " + a.error());
        });
        for (int i = 0; i < 2000 && future.wait_for(5ms) != std::future_status::ready; ++i) shell.drain();
        return future.wait_for(0s) == std::future_status::ready ? future.get() : "<no answer>";
    }
    std::string call(const std::string& name, const std::string& args_json) { return call(name, args_json, &shell); }

    testsupport::TempHome home;
    testsupport::TempDir downloads;
    FakeShell shell;
};

TEST_F(PracticeCommands, ChosenPathWritesThePackage) {
    const fs::path target = downloads.path() / "01 生成文案-安装包.md";
    shell.dialog_answers.push_back(DialogAnswer{false, {target.string()}});
    EXPECT_EQ(call("save_practice_installer", R"({"installerId":"project-01"})"),
              R"({"status":"saved","imageSkillReady":false})")
        << "accountId may be left out";
    EXPECT_EQ(read_file(target), std::string(practice_installers::installer_asset("project-01")->text));

    ASSERT_EQ(shell.dialogs().size(), 1u);
    const auto& spec = shell.dialogs()[0];
    EXPECT_EQ(spec.kind, platform::DialogKind::save);
    EXPECT_EQ(spec.title, "保存实战项目安装包");
    EXPECT_EQ(spec.default_path, "01 生成文案-安装包.md");
    ASSERT_EQ(spec.filters.size(), 1u);
    EXPECT_EQ(spec.filters[0].name, "Markdown 安装包");
    EXPECT_EQ(spec.filters[0].extensions, std::vector<std::string>{"md"});
}

TEST_F(PracticeCommands, CancelledDialogAndExistingTarget) {
    EXPECT_EQ(call("save_practice_installer", R"({"installerId":"all-projects","accountId":"acc-1"})"),
              R"({"status":"cancelled","imageSkillReady":false})")
        << "closing the dialog saves nothing and prepares no image skill";
    EXPECT_FALSE(fs::exists(home.codex_home() / "skills"));

    const fs::path taken = downloads.path() / "taken.md";
    write_file(taken, "the user's own file");
    shell.dialog_answers.push_back(DialogAnswer{false, {taken.string()}});
    EXPECT_EQ(call("save_practice_installer", R"({"installerId":"project-07"})"),
              "rejected: 该位置已有文件，请换一个文件名或保存位置重试。");
    EXPECT_EQ(read_file(taken), "the user's own file") << "even after the dialog's own replace question";

    const fs::path image = downloads.path() / "02.md";
    shell.dialog_answers.push_back(DialogAnswer{false, {image.string()}});
    EXPECT_EQ(call("save_practice_installer", R"({"installerId":"project-02"})"),
              "rejected: 生图技能准备未完成，安装包尚未保存。请检查现有技能和系统组件后重试。")
        << "this test program is no installed manager, so the image skill cannot be prepared";
    EXPECT_FALSE(fs::exists(image)) << "a package that needs the skill is never saved without it";
}

TEST_F(PracticeCommands, CatalogueAndPromptAnswerBareValues) {
    const std::string catalog = call("practice_installer_catalog", "{}");
    auto parsed = json::parse_strict(catalog);
    ASSERT_TRUE(parsed) << catalog;
    EXPECT_EQ((*parsed)["projects"].size(), 20u);
    EXPECT_EQ((*parsed)["bundle"]["prompt"], "");

    const std::string prompt = call("practice_installer_prompt", R"({"installerId":"project-01","accountId":"a"})");
    EXPECT_TRUE(prompt.starts_with(R"("请安装我上传的《01 生成文案-安装包.md》)")) << prompt;
    EXPECT_EQ(call("practice_installer_prompt", R"({"installerId":"project-1"})"), "rejected: 安装包不存在，请重新选择项目。");
    EXPECT_TRUE(call("practice_installer_catalog", R"({"accountId":7})").starts_with("rejected: invalid args `accountId`"));
}

TEST_F(PracticeCommands, WithoutAWindowNothingIsSaved) {
    EXPECT_EQ(call("save_practice_installer", R"({"installerId":"project-01"})", nullptr), "rejected: 安装包保存未完成，请重试。");
    EXPECT_EQ(call("save_practice_installer", R"({"installerId":"project-99"})", nullptr), "rejected: 安装包不存在，请重新选择项目。");
}

}  // namespace
