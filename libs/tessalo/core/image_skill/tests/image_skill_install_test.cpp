// Installing the image skill into a Codex home, and reading its status back.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "tessalo/core/image_skill/files.hpp"
#include "tessalo/core/image_skill/install.hpp"
#include "tessalo/platform/env.hpp"
#include "support/image_skill_fixture.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
using namespace image_skill;

namespace {

struct Fixture {
    testsupport::TempHome home;
    testsupport::TempDir apps{"tessalo-apps-"};
    fs::path exe = testsupport::make_manager_bundle(apps.path(), "/bin/true");
    fs::path codex = home.codex_home();
    fs::path skill = skill_dir(codex);

    tessalo::Result<ImageSkillState> install() { return install_to_home_for(codex, exe); }
    std::string error_of_install() {
        auto r = install();
        return r ? std::string() : r.error().message();
    }
};

std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) out.push_back(e.path().lexically_relative(dir).string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(ImageSkillInstall, FreshHomeGetsTheFilesAndTheReadyState) {
    Fixture f;
    auto state = f.install();
    ASSERT_TRUE(state) << state.error().full();
    EXPECT_EQ(*state, ImageSkillState::ready_state());
    EXPECT_EQ(json::write_compact(state->to_json()),
              R"({"installed":true,"ready":true,"supported":true,"message":"生图技能已安装；首次运行核对当前服务规格"})");
    EXPECT_EQ(listing(f.skill), (std::vector<std::string>{".assistant-manifest.json", ".assistant-runtime.json",
                                                           ".install.lock", "SKILL.md", "agents", "agents/openai.yaml",
                                                           "scripts", "scripts/generate_image.sh"}));
    const std::string runtime = testsupport::read_file(f.skill / ".assistant-runtime.json");
    EXPECT_EQ(runtime, "{\"helper\":\"" + f.exe.string() + "\"}");
    const std::string manifest = testsupport::read_file(f.skill / ".assistant-manifest.json");
    EXPECT_EQ(manifest, "{\n  \"source\": \"pellory-assistant-embedded\",\n  \"version\": \"1.1.1-macos.1\",\n"
                        "  \"files\": {\n    \".assistant-runtime.json\": \"" + digest(runtime) + "\",\n"
                        "    \"SKILL.md\": \"" + digest(testsupport::read_file(f.skill / "SKILL.md")) + "\",\n"
                        "    \"agents/openai.yaml\": \"" + digest(testsupport::read_file(f.skill / "agents/openai.yaml")) + "\",\n"
                        "    \"scripts/generate_image.sh\": \"" +
                            digest(testsupport::read_file(f.skill / "scripts/generate_image.sh")) + "\"\n  }\n}");
    EXPECT_EQ(testsupport::read_file(f.skill / "agents/openai.yaml"),
              "interface:\n  display_name: \"Pellory生图\"\n  short_description: \"使用已连接账户按需求生成并保存 PNG 图片\"\n"
              "  default_prompt: \"使用 $pellory-image 按我的需求生成图片。\"\n");
    EXPECT_EQ(testsupport::read_file(f.skill / "scripts/generate_image.sh"),
              "#!/bin/sh\nset -eu\nscript_dir=$(CDPATH= cd -- \"$(dirname -- \"$0\")\" && pwd -P)\n"
              "helper=$(/usr/bin/jq -r .helper \"$script_dir/../.assistant-runtime.json\")\n"
              "if [ ! -f \"$helper\" ] || [ ! -x \"$helper\" ]; then\n"
              "  printf '%s\\n' '请在 Pellory 助手中重新安装生图技能。' >&2\n  exit 1\nfi\n"
              "exec \"$helper\" --image-skill \"$@\"\n");

    auto again = f.install();
    ASSERT_TRUE(again) << "installing twice rewrites identical files";
    EXPECT_TRUE(again->ready);
}

TEST(ImageSkillInstall, RefusesFoldersItDidNotWriteOrThatWereChanged) {
    struct Case {
        std::function<void(const fs::path& skill)> change;
        const char* expected;
        const char* why;
    } cases[] = {
        {[](const fs::path& s) { testsupport::write_file(s / "SKILL.md", "edited"); }, "现有生图技能被修改，请保留后手动处理",
         "a user edit"},
        {[](const fs::path& s) { testsupport::write_file(s / "notes.txt", "x"); }, "现有技能含未归属文件，请保留后手动处理",
         "a stray file"},
        {[](const fs::path& s) { fs::create_directories(s / "extra"); }, "现有技能含未归属目录，请保留后手动处理",
         "a stray folder"},
        {[](const fs::path& s) { fs::create_directories(s / "agents" / "sub"); }, "现有技能含未归属目录，请保留后手动处理",
         "a folder inside agents"},
        {[](const fs::path& s) {
             auto text = testsupport::read_file(s / ".assistant-manifest.json");
             text.replace(text.find("pellory-assistant-embedded"), 26, "somebody-else");
             testsupport::write_file(s / ".assistant-manifest.json", text);
         },
         "现有技能不是助手安装的版本", "another source"},
    };
    for (const auto& c : cases) {
        Fixture f;
        ASSERT_TRUE(f.install());
        c.change(f.skill);
        const auto before = listing(f.skill);
        const auto skill_md = testsupport::read_file(f.skill / "SKILL.md");
        EXPECT_EQ(f.error_of_install(), c.expected) << c.why;
        EXPECT_EQ(listing(f.skill), before) << c.why << ": nothing written";
        EXPECT_EQ(testsupport::read_file(f.skill / "SKILL.md"), skill_md) << c.why;
    }

    Fixture f;
    ASSERT_TRUE(f.install());
    testsupport::write_file(f.skill / "SKILL.md", "edited");
    EXPECT_EQ(status_from_home(f.codex).value(), ImageSkillState::not_installed()) << "an edited file reads not installed";
}

TEST(ImageSkillInstall, ManifestDecidesWhatMayBeReplaced) {
    Fixture f;
    ASSERT_TRUE(f.install());
    fs::remove(f.skill / ".assistant-manifest.json");
    EXPECT_TRUE(f.install()) << "without a manifest, files equal to the new texts are accepted";

    fs::remove(f.skill / ".assistant-manifest.json");
    testsupport::write_file(f.skill / "SKILL.md", "old text");
    EXPECT_EQ(f.error_of_install(), "现有生图技能被修改，请保留后手动处理") << "without a manifest a differing file is refused";

    // An older install: its recorded digests let every file be replaced.
    Fixture old;
    ASSERT_TRUE(old.install());
    testsupport::write_file(old.skill / "SKILL.md", "older text");
    InstalledManifest m = parse_installed_manifest(testsupport::read_file(old.skill / ".assistant-manifest.json")).value();
    m.version = "1.0.0-macos.1";
    m.files["SKILL.md"] = digest("older text");
    ASSERT_TRUE(write_asset(old.skill / ".assistant-manifest.json", installed_manifest_text(m)));
    EXPECT_EQ(status_from_home(old.codex).value(), ImageSkillState::not_installed()) << "another version";
    ASSERT_TRUE(old.install());
    EXPECT_NE(testsupport::read_file(old.skill / "SKILL.md"), "older text");

    testsupport::write_file(old.skill / ".assistant-manifest.json", "{not json");
    EXPECT_FALSE(old.install()) << "the JSON reader's error";
    EXPECT_EQ(status_from_home(old.codex).value(), ImageSkillState::not_installed());
}

TEST(ImageSkillInstall, PathsAndTheLock) {
    Fixture f;
    fs::create_directories(f.home.home() / "real-codex");
    fs::create_directory_symlink(f.home.home() / "real-codex", f.home.home() / "linked-codex");
    auto linked = install_to_home_for(f.home.home() / "linked-codex", f.exe);
    EXPECT_EQ(linked.error().message(), "技能目录包含链接，请选择普通用户目录");
    EXPECT_EQ(install_to_home_for("relative-codex", f.exe).error().message(), "请使用无链接的绝对路径");

    fs::create_directories(f.skill);
    const int fd = ::open((f.skill / ".install.lock").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    EXPECT_EQ(f.error_of_install(), "生图技能正在安装，请稍后重试") << "never waited for";
    ::close(fd);
    EXPECT_TRUE(f.install());
}

TEST(ImageSkillInstall, ExecutableCheck) {
    testsupport::TempDir dir;
    auto bundle_exe = [&](const std::string& name) { return testsupport::make_manager_bundle(dir.path(), "/bin/true", name); };
    const fs::path good = bundle_exe("Good");
    EXPECT_TRUE(validate_helper(good));

    const fs::path loose = dir.path() / "loose" / "PelloryAssistantManager";
    fs::create_directories(loose.parent_path());
    fs::copy_file("/bin/true", loose);
    const fs::path renamed = dir.path() / "Renamed.app/Contents/MacOS/Other";
    fs::create_directories(renamed.parent_path());
    fs::copy_file("/bin/true", renamed);
    const fs::path no_ext = dir.path() / "NoExt/Contents/MacOS/PelloryAssistantManager";
    fs::create_directories(no_ext.parent_path());
    fs::copy_file("/bin/true", no_ext);
    const fs::path group_writable = bundle_exe("GroupWritable");
    fs::permissions(group_writable.parent_path().parent_path(), fs::perms(0775), fs::perm_options::replace);
    const fs::path two_links = bundle_exe("TwoLinks");
    ASSERT_EQ(::link(two_links.c_str(), (dir.path() / "second").c_str()), 0);
    const fs::path other_app = bundle_exe("Other");
    testsupport::write_file(other_app.parent_path().parent_path() / "Info.plist",
                            "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
                            "<string>com.example.other</string><key>CFBundleExecutable</key>"
                            "<string>PelloryAssistantManager</string></dict></plist>");
    fs::create_directory_symlink(dir.path() / "Good.app", dir.path() / "Linked.app");

    struct Case {
        fs::path exe;
        const char* expected;
    } cases[] = {
        {"relative/PelloryAssistantManager", "助手位置无效"},
        {loose, "请从已安装的 Pellory 助手安装生图技能"},
        {renamed, "请从已安装的 Pellory 助手安装生图技能"},
        {no_ext, "助手 App 位置无效"},
        {group_writable, "助手目录权限异常"},
        {two_links, "助手文件归属或权限异常"},
        {other_app, "应用不是 Pellory 助手"},
        {dir.path() / "Linked.app/Contents/MacOS/PelloryAssistantManager", "助手位置包含链接"},
    };
    for (const auto& c : cases) {
        auto r = validate_helper(c.exe);
        ASSERT_FALSE(r) << c.exe;
        EXPECT_EQ(r.error().message(), c.expected) << c.exe;
    }
}

TEST(ImageSkillInstall, FailingSignatureCheckRefusesBeforeAnyWrite) {
    Fixture f;
    testsupport::TempDir tools;
    const fs::path args = tools.path() / "args";
    testsupport::write_file(tools.path() / "codesign", "#!/bin/sh\necho \"$@\" > '" + args.string() + "'\nexit 1\n");
    fs::permissions(tools.path() / "codesign", fs::perms(0755), fs::perm_options::replace);
    platform::env::set("TESSALO_DEV_TOOL_DIR", tools.path().string());
    EXPECT_EQ(f.error_of_install(), "助手应用完整性检查未通过，请重新安装");
    platform::env::remove("TESSALO_DEV_TOOL_DIR");
    EXPECT_FALSE(fs::exists(f.skill)) << "nothing is touched before the check passes";
    EXPECT_EQ(testsupport::read_file(args),
              "--verify --deep --strict " + f.exe.parent_path().parent_path().parent_path().string() + "\n");
}
