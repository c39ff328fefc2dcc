// The install family through the real dispatcher: the fixed refusals of the other
// platform's install and native-launch commands, and the entry-point bundles.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "support/invoke.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::run_invoke;
using testsupport::run_invoke_env;

const fs::path kGolden = TESSALO_SOURCE_DIR "/apps/tessalo-manager/commands/tests/golden";

TEST(InstallCommands, OtherPlatformCommandsAnswerTheirFixedRefusals) {
    testsupport::TempDir home;
    const struct {
        const char* name;
        const char* args;
        const char* answer;
    } cases[] = {
        {"prepare_codex_install", "{}",
         R"({"status":"failed","message":"macOS 版本请按官方指引安装 Codex，再重新检测。","installTicket":"","componentId":"","version":"","platform":"","arch":"","fileSize":0,"publisher":"","installerMode":"","installerFormat":"","expiresAtUnix":0,"compatibilityStatus":"","currentWindowsBuild":0,"minimumWindowsBuild":0})"},
        {"install_codex_from_server", R"({"installTicket":""})",
         R"({"status":"failed","message":"macOS 版本请按官方指引安装 Codex，再重新检测。","stage":"not_installed","version":"","installerPath":"","codexAppPath":""})"},
        {"launch_codex_native", R"({"request":{"appPath":"/Applications/Codex.app"}})",
         R"({"status":"failed","message":"请使用 Mac 首页启动入口；已有任务请先保存。"})"},
        {"restart_codex_native", R"({"request":{}})", R"({"status":"failed","message":"请使用 Mac 首页启动入口；已有任务请先保存。"})"},
    };
    for (const auto& c : cases) {
        auto out = run_invoke({c.name, c.args}, home.path());
        EXPECT_EQ(out.exit_code, 0) << c.name << ": " << out.err;
        EXPECT_EQ(out.answer(), c.answer) << c.name;
    }
    auto rejected = run_invoke({"launch_codex_native", R"({"request":{"debugPort":70000}})"}, home.path());
    EXPECT_EQ(rejected.exit_code, 2) << "an out-of-range port is the bridge's rejection";
    EXPECT_NE(rejected.err.find("invalid args `request` for command `launch_codex_native`: "), std::string::npos);
}

std::string tree_listing(const fs::path& root) {
    std::vector<std::string> lines;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        auto perms = static_cast<unsigned>(fs::symlink_status(it->path()).permissions()) & 07777;
        std::ostringstream line;
        line << fs::relative(it->path(), root).string() << ' ' << std::oct << perms;
        lines.push_back(line.str());
    }
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

TEST(InstallCommands, InstallEntrypointsWritesBothBundlesAsTheGoldenFiles) {
    testsupport::TempDir home;
    const fs::path root = home.path() / "Applications-root";
    fs::create_directories(root);
    const std::map<std::string, std::string> env{{"TESSALO_DEV_APPLICATIONS_ROOTS", root.string()}};

    auto out = run_invoke_env({"install_entrypoints", "{}"}, home.path(), env);
    ASSERT_EQ(out.exit_code, 0) << out.err;
    const std::string silent = (root / "Pellory 助手.app").string();
    const std::string manager = (root / "Pellory 助手管理控制台.app").string();
    EXPECT_EQ(out.answer(), R"({"status":"ok","message":"入口已安装。","silent_shortcut":{"installed":true,"path":")" + silent +
                           R"("},"management_shortcut":{"installed":true,"path":")" + manager + R"("}})");

    // The build folder holds no companion programs: the bundles carry plist and launcher only.
    EXPECT_EQ(tree_listing(root), read_file(kGolden / "entrypoints-tree.txt"));
    EXPECT_EQ(read_file(root / "Pellory 助手.app/Contents/Info.plist"), read_file(kGolden / "silent-Info.plist"));
    EXPECT_EQ(read_file(root / "Pellory 助手管理控制台.app/Contents/Info.plist"), read_file(kGolden / "management-Info.plist"));
    EXPECT_EQ(read_file(root / "Pellory 助手.app/Contents/MacOS/PelloryAssistantRuntime"), read_file(kGolden / "silent-launcher.sh"));

    auto removed = run_invoke_env({"uninstall_entrypoints", R"({"options":{"removeOwnedData":false}})"}, home.path(), env);
    ASSERT_EQ(removed.exit_code, 0) << removed.err;
    EXPECT_NE(removed.out.find(R"("message":"入口已卸载。","silent_shortcut":{"installed":false)"), std::string::npos) << removed.out;
    EXPECT_TRUE(fs::is_empty(root));

    auto refused = run_invoke_env({"uninstall_entrypoints", R"({"options":{"removeOwnedData":null}})"}, home.path(), env);
    EXPECT_EQ(refused.exit_code, 2) << "null is not a boolean";
}

}  // namespace
