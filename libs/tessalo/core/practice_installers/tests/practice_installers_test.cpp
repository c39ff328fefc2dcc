#include "tessalo/core/practice_installers/practice_installers.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <regex>
#include <thread>

#include "tessalo/platform/env.hpp"
#include "tessalo/platform/process.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using practice_installers::PackageRow;
using testsupport::read_file;
using testsupport::write_file;

/// The one list of the projects, as the repository holds it.
json::Value project_list() {
    const auto source = platform::env::get("TESSALO_SOURCE_DIR");
    EXPECT_TRUE(source) << "ctest sets TESSALO_SOURCE_DIR";
    auto parsed = json::parse_strict(
        read_file(fs::path(source.value_or(".")) / "libs/tessalo/core/practice_installers/data/practice_projects.json"));
    EXPECT_TRUE(parsed);
    return parsed ? *parsed : json::Value();
}

std::string message_of(const auto& result) { return result ? std::string("<no error>") : result.error().message(); }

TEST(PracticeCatalogue, IsTheOneListWithEveryPromptEmptied) {
    const json::Value list = project_list();
    auto catalog = practice_installers::catalog_answer();
    ASSERT_TRUE(catalog) << catalog.error().message();

    json::Value expected = list;
    for (auto& p : expected["projects"]) p["prompt"] = "";
    expected["bundle"]["prompt"] = "";
    EXPECT_EQ(json::write_compact(*catalog), json::write_compact(expected)) << "same entries, members and order";

    // What the console accepts (its own validation of the catalogue).
    ASSERT_EQ((*catalog)["projects"].size(), 20u);
    const std::regex bad_name(R"([\\/:*?"<>|])");
    int i = 1;
    for (const auto& p : (*catalog)["projects"]) {
        const std::string number = (i < 10 ? "0" : "") + std::to_string(i);
        EXPECT_EQ(p["number"], number);
        EXPECT_EQ(p["path"], "downloads/project-" + number + ".md");
        const std::string filename = p["filename"].get<std::string>();
        EXPECT_TRUE(filename.ends_with(".md") && !std::regex_search(filename, bad_name)) << filename;
        for (const char* key : {"title", "description", "filename", "path"}) EXPECT_FALSE(p[key].get<std::string>().empty());
        ++i;
    }
    EXPECT_EQ((*catalog)["bundle"]["path"], "downloads/all-projects.md");
}

TEST(PracticeCatalogue, PackageTableFollowsTheList) {
    const json::Value list = project_list();
    const auto& rows = practice_installers::installer_assets();
    for (std::size_t i = 0; i < 20; ++i) {
        const auto& p = list["projects"][i];
        EXPECT_EQ(std::string(rows[i].id), "project-" + p["number"].get<std::string>());
        EXPECT_EQ(std::string(rows[i].filename), p["filename"].get<std::string>()) << "the dialog proposes the catalogue's name";
        EXPECT_EQ(std::string(rows[i].filename), p["number"].get<std::string>() + " " + p["title"].get<std::string>() + "-安装包.md");
        EXPECT_TRUE(rows[i].text.starts_with("# " + p["title"].get<std::string>() + "｜独立项目安装包\n")) << rows[i].id;
        EXPECT_NE(rows[i].text.find("> " + p["prompt"].get<std::string>()), std::string::npos) << "the request is quoted";
    }
    EXPECT_EQ(rows[20].id, "all-projects");
    EXPECT_EQ(std::string(rows[20].filename), "20个实战项目-集中安装包.md");
    EXPECT_TRUE(rows[20].text.starts_with("# 20个实战项目｜集中安装包（Mac 本地版）\n"));
    for (const auto& row : rows) {
        const std::string text(row.text);
        int blocks = 0;
        for (auto at = text.find("\n```python\n"); at != std::string::npos; at = text.find("\n```python\n", at + 1)) ++blocks;
        EXPECT_EQ(blocks, 1) << row.id << ": one Python block for the agent to extract";
    }
}

TEST(PracticePrompt, ByIdExactly) {
    const json::Value list = project_list();
    EXPECT_EQ(practice_installers::prompt_answer("all-projects").value_or(""), list["bundle"]["prompt"]);
    EXPECT_EQ(practice_installers::prompt_answer("project-05").value_or(""), list["projects"][4]["prompt"]);
    for (const char* id : {"project-21", "project-00", "Project-01", "project-1", "all", ""}) {
        EXPECT_EQ(message_of(practice_installers::prompt_answer(id)), "安装包不存在，请重新选择项目。") << id;
    }

    json::Value broken = list;
    broken["projects"] = json::Value::object();
    EXPECT_EQ(message_of(practice_installers::prompt_from_manifest(broken, "project-01")), "安装包信息暂时无法加载，请重试。");
    EXPECT_EQ(message_of(practice_installers::catalog_without_prompts(broken)), "安装包信息暂时无法加载，请重试。");
    broken = list;
    broken["projects"][0]["prompt"] = " \n";
    broken["bundle"].erase("prompt");
    EXPECT_EQ(message_of(practice_installers::prompt_from_manifest(broken, "project-01")), "安装话术暂时无法加载，请重试。");
    EXPECT_EQ(message_of(practice_installers::prompt_from_manifest(broken, "all-projects")), "安装话术暂时无法加载，请重试。");
}

TEST(PracticeSave, NewFileOnlyWithTheMdExtension) {
    testsupport::TempDir dir;
    write_file(dir.path() / "taken.md", "mine");
    fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling.md");
    write_file(dir.path() / "file", "x");
    struct Case {
        fs::path path;
        std::string error;
    };
    const Case cases[] = {
        {"relative.md", "请选择以 .md 结尾的安装包保存位置。"},
        {dir.path() / "upper.MD", "请选择以 .md 结尾的安装包保存位置。"},
        {dir.path() / "plain.txt", "请选择以 .md 结尾的安装包保存位置。"},
        {dir.path() / "taken.md", "该位置已有文件，请换一个文件名或保存位置重试。"},
        {dir.path() / "dangling.md", "该位置已有文件，请换一个文件名或保存位置重试。"},
        {dir.path() / "file" / "under-a-file.md", "安装包未能保存，请选择其他保存位置重试。"},
    };
    for (const auto& c : cases) EXPECT_EQ(message_of(practice_installers::save_new_installer(c.path, "new")), c.error) << c.path;
    EXPECT_EQ(read_file(dir.path() / "taken.md"), "mine") << "never replaced or truncated";
    EXPECT_FALSE(fs::exists(dir.path() / "nowhere")) << "a dangling link is not followed";

    ASSERT_TRUE(practice_installers::save_new_installer(dir.path() / "ok.md", "package text"));
    EXPECT_EQ(read_file(dir.path() / "ok.md"), "package text");
}

/// The save with a scripted location and image-skill step.
class PracticeSaveFlow : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    std::atomic<int> image_skill_calls{0};
    bool image_skill_ready = true;

    auto save(std::string_view id, std::optional<std::string> chosen) {
        return practice_installers::save_installer(
            id, [chosen](const PackageRow&) -> tessalo::Result<std::optional<std::string>> { return chosen; },
            [this]() -> tessalo::Result<bool> {
                ++image_skill_calls;
                return image_skill_ready;
            });
    }
};

TEST_F(PracticeSaveFlow, ImageSkillOnlyForTheImagePackagesAndNoFileWithoutIt) {
    auto one = save("project-01", (dir.path() / "one.md").string());
    ASSERT_TRUE(one) << one.error().message();
    EXPECT_EQ(json::write_compact(one->to_json()), R"({"status":"saved","imageSkillReady":false})");
    EXPECT_EQ(image_skill_calls, 0) << "project-01 never touches the image skill";
    EXPECT_EQ(read_file(dir.path() / "one.md"), std::string(practice_installers::installer_asset("project-01")->text));

    image_skill_ready = false;
    EXPECT_EQ(message_of(save("project-02", (dir.path() / "two.md").string())),
              "生图技能准备未完成，安装包尚未保存。请检查现有技能和系统组件后重试。");
    EXPECT_FALSE(fs::exists(dir.path() / "two.md"));

    image_skill_ready = true;
    auto all = save("all-projects", (dir.path() / "all.md").string());
    ASSERT_TRUE(all) << all.error().message();
    EXPECT_EQ(json::write_compact(all->to_json()), R"({"status":"saved","imageSkillReady":true})");
    EXPECT_EQ(image_skill_calls, 2);
}

TEST_F(PracticeSaveFlow, LocationsTable) {
    write_file(dir.path() / "taken.md", "mine");
    struct Case {
        std::string id;
        std::optional<std::string> chosen;
        std::string outcome;  // the answer, or the rejection text
    };
    const std::string base = dir.path().string();
    const Case cases[] = {
        {"project-03", std::nullopt, R"({"status":"cancelled","imageSkillReady":false})"},
        {"project-03", "file://" + base + "/sp%20ace.md", R"({"status":"saved","imageSkillReady":false})"},
        {"project-04", "file://localhost" + base + "/local.md", R"({"status":"saved","imageSkillReady":false})"},
        {"project-03", "file://server" + base + "/remote.md", "无法使用所选位置，请选择本机文件夹重试。"},
        {"project-03", "https://example.invalid/a.md", "无法使用所选位置，请选择本机文件夹重试。"},
        {"project-03", base + "/taken.md", "该位置已有文件，请换一个文件名或保存位置重试。"},
        {"project-03", base + "/wrong.Md", "请选择以 .md 结尾的安装包保存位置。"},
        {"project-21", base + "/none.md", "安装包不存在，请重新选择项目。"},
    };
    for (const auto& c : cases) {
        auto r = save(c.id, c.chosen);
        EXPECT_EQ(r ? json::write_compact(r->to_json()) : r.error().message(), c.outcome) << c.chosen.value_or("<cancelled>");
    }
    EXPECT_TRUE(fs::exists(dir.path() / "sp ace.md")) << "a file URL is percent-decoded";
    EXPECT_EQ(read_file(dir.path() / "taken.md"), "mine");
}

TEST_F(PracticeSaveFlow, SecondSaveWhileTheFirstDialogIsOpenIsRefused) {
    std::promise<void> dialog_open;
    std::promise<std::optional<std::string>> user_answer;
    auto answer = user_answer.get_future().share();
    auto first = std::async(std::launch::async, [&] {
        return practice_installers::save_installer(
            "project-01",
            [&](const PackageRow&) -> tessalo::Result<std::optional<std::string>> {
                dialog_open.set_value();
                return answer.get();
            },
            [] { return tessalo::Result<bool>(true); });
    });
    dialog_open.get_future().wait();
    EXPECT_EQ(message_of(save("project-02", (dir.path() / "x.md").string())), "另一个安装包正在保存，请完成后重试。");
    EXPECT_EQ(image_skill_calls, 0);
    user_answer.set_value(std::nullopt);
    ASSERT_TRUE(first.get());
    EXPECT_TRUE(save("project-01", std::nullopt)) << "the lock is free again once the first save answered";
}

// --- the installers inside the packages ---------------------------------------------------

/// Runs the Python block of a package in a fresh folder.
class PracticeInstaller : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "python3 is installed by scripts/install-deps";
    }

    fs::path extract(std::string_view id) {
        const std::string text(practice_installers::installer_asset(id)->text);
        const std::string open = "\n```python\n";
        const auto start = text.find(open);
        const auto end = text.find("```", start + open.size());
        EXPECT_TRUE(start != std::string::npos && end != std::string::npos);
        const fs::path script = dir.path() / (std::string(id) + ".py");
        write_file(script, text.substr(start + open.size(), end - start - open.size()));
        return script;
    }

    platform::process::Output run(const fs::path& script, const std::vector<std::string>& extra) {
        std::vector<std::string> args{script.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        platform::process::Options options;
        options.environment = std::vector<std::string>{"HOME=" + (dir.path() / "home").string(), "PATH=/usr/bin:/bin",
                                                       "LANG=C.UTF-8"};
        options.deadline = 60s;
        auto out = platform::process::run("/usr/bin/python3", args, options);
        EXPECT_TRUE(out) << out.error().full();
        return out ? *out : platform::process::Output{};
    }

    json::Value receipt(const platform::process::Output& out) {
        EXPECT_EQ(out.exit_code, 0) << out.err;
        auto parsed = json::parse_strict(out.out);
        EXPECT_TRUE(parsed) << out.out;
        return parsed ? *parsed : json::Value();
    }

    testsupport::TempDir dir;
};

TEST_F(PracticeInstaller, ProjectInstallsThenIsAlreadyInstalled) {
    const fs::path script = extract("project-01");
    const fs::path parent = dir.path() / "practice";
    const fs::path project = parent / "01 生成文案";

    auto first = receipt(run(script, {"--parent", parent.string(), "--no-open"}));
    EXPECT_EQ(first["status"], "installed");
    EXPECT_EQ(first["new_project_directory"], project.string());
    EXPECT_EQ(first["open_status"], "skipped_for_file_check");
    for (const char* f : {".pellory-project.json", "AGENTS.md", "怎么使用.md", ".agents/skills/pellory-practice-01/SKILL.md"})
        EXPECT_TRUE(fs::is_regular_file(project / f)) << f;
    EXPECT_TRUE(fs::is_directory(project / "资料") && fs::is_directory(project / "成果"));
    auto marker = json::parse_strict(read_file(project / ".pellory-project.json"));
    ASSERT_TRUE(marker);
    EXPECT_EQ((*marker)["id"], "pellory-practice-20261018-01");
    EXPECT_EQ((*marker)["skill"], "pellory-practice-01");
    EXPECT_NE(read_file(project / "怎么使用.md").find("【"), std::string::npos) << "a copyable request with slots";

    write_file(project / "资料" / "mine.txt", "the user's material");
    auto second = receipt(run(script, {"--parent", parent.string(), "--no-open"}));
    EXPECT_EQ(second["status"], "already_installed");
    EXPECT_TRUE(second["created"].empty());
    EXPECT_EQ(second["reused"].size(), 4u);
    EXPECT_EQ(read_file(project / "资料" / "mine.txt"), "the user's material");
}

TEST_F(PracticeInstaller, BundleChecksEveryProjectBeforeWriting) {
    const fs::path script = extract("all-projects");
    const fs::path parent = dir.path() / "practice";
    // A project folder of the same name that belongs to another project stops the batch.
    write_file(parent / "07 长视频与字幕" / ".pellory-project.json", R"({"id":"someone-else"})");
    auto refused = run(script, {"--parent", parent.string(), "--no-open"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_TRUE(refused.err.starts_with("安装未完成：")) << refused.err;
    EXPECT_FALSE(fs::exists(parent / "01 生成文案")) << "nothing is written when one target fails";

    fs::remove_all(parent / "07 长视频与字幕");
    auto first = receipt(run(script, {"--parent", parent.string(), "--no-open"}));
    EXPECT_EQ(first["status"], "installed");
    ASSERT_EQ(first["projects"].size(), 20u);
    auto second = receipt(run(script, {"--parent", parent.string(), "--no-open"}));
    EXPECT_EQ(second["status"], "already_installed");
    EXPECT_TRUE(fs::exists(parent / "20 可修改的视频" / "AGENTS.md"));
}

TEST_F(PracticeInstaller, RefusesUnsafeOrConflictingTargets) {
    const fs::path script = extract("project-03");
    const fs::path base = dir.path() / "targets";
    fs::create_directories(base / "real");
    fs::create_symlink(base / "real", base / "link");
    write_file(base / "differs" / "03 处理音视频" / "AGENTS.md", "edited by the user");
    write_file(base / "kind" / "03 处理音视频", "a file where the project goes");
    fs::create_directories(dir.path() / "home");
    struct Case {
        const char* name;
        std::string parent;
    };
    const Case cases[] = {
        {"relative", "practice"},
        {"dot-dot", (base / "real" / ".." / "real").string()},
        {"root", "/"},
        {"home", (dir.path() / "home").string()},
        {"link on the way", (base / "link").string()},
        {"existing file differs", (base / "differs").string()},
        {"file where the project goes", (base / "kind").string()},
    };
    for (const auto& c : cases) {
        auto out = run(script, {"--parent", c.parent, "--no-open"});
        EXPECT_EQ(out.exit_code, 1) << c.name << ": " << out.out;
        EXPECT_TRUE(out.err.starts_with("安装未完成：")) << c.name << ": " << out.err;
    }
    EXPECT_EQ(read_file(base / "differs" / "03 处理音视频" / "AGENTS.md"), "edited by the user");
    EXPECT_TRUE(fs::is_empty(base / "real"));
}

}  // namespace
