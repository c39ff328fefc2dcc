// The install family through the real dispatcher: the fixed refusals of the other
// platform's install and native-launch commands, and the entry points (desktop entries).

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

const fs::path kGolden = TESSALO_SOURCE_DIR "/apps/manager/commands/tests/golden";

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

/// A golden desktop entry with "@DATA@" standing for the data folder of the test's HOME.
std::string golden_entry(const char* name, const fs::path& data) {
    std::string text = read_file(kGolden / name);
    const std::string mark = "@DATA@";
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) text.replace(at, mark.size(), data.string());
    return text;
}

TEST(InstallCommands, InstallEntrypointsWritesBothDesktopEntriesAsTheGoldenFiles) {
    testsupport::TempDir home;
    const fs::path data = home.path() / ".local" / "share";
    const fs::path applications = data / "applications";

    auto out = run_invoke({"install_entrypoints", "{}"}, home.path());
    ASSERT_EQ(out.exit_code, 0) << out.err;
    const std::string silent = (applications / "com.quenby.pelloryassistant.desktop").string();
    const std::string manager = (applications / "com.quenby.pelloryassistant.manager.desktop").string();
    EXPECT_EQ(out.answer(), R"({"status":"ok","message":"入口已安装。","silent_shortcut":{"installed":true,"path":")" + silent +
                           R"("},"management_shortcut":{"installed":true,"path":")" + manager + R"("}})");

    // The build folder holds no companion programs and no icon: the entries name the copies
    // they would start, and the entry points' folders stay empty.
    EXPECT_EQ(tree_listing(data), read_file(kGolden / "entrypoints-tree.txt"));
    EXPECT_EQ(read_file(silent), golden_entry("silent.desktop", data));
    EXPECT_EQ(read_file(manager), golden_entry("management.desktop", data));
    EXPECT_FALSE(fs::exists("/Applications/Pellory 助手.app")) << "nothing under /Applications";

    auto removed = run_invoke({"uninstall_entrypoints", R"({"options":{"removeOwnedData":false}})"}, home.path());
    ASSERT_EQ(removed.exit_code, 0) << removed.err;
    EXPECT_NE(removed.out.find(R"("message":"入口已卸载。","silent_shortcut":{"installed":false)"), std::string::npos) << removed.out;
    EXPECT_TRUE(fs::is_empty(applications)) << "both entries are gone";
    EXPECT_TRUE(fs::is_empty(data / "pellory-assistant" / "entrypoints")) << "and the entry points' folders";

    auto refused = run_invoke({"uninstall_entrypoints", R"({"options":{"removeOwnedData":null}})"}, home.path());
    EXPECT_EQ(refused.exit_code, 2) << "null is not a boolean";
}

}  // namespace
