// The built updater, end to end: a fixture bundle "Pellory.app" holding the fake manager in
// Contents/MacOS and a copy of the built updater in Contents/Helpers, a signed hand-off, an
// update image of a 0.1.43 bundle, and fake hdiutil, ditto and codesign (or, on this
// platform's own path, none of them).
//
// This test process becomes the subreaper of everything the updater starts, so the managers
// the updater leaves running are ended and reaped here.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>
#include <sstream>
#include <thread>

#include "tessalo/core/json/json.hpp"
#include "tessalo/core/update_install/update_install.hpp"
#include "tessalo/platform/env.hpp"
#include "tessalo/platform/process.hpp"
#include "tessalo/platform/tools.hpp"
#include "support/temp_home.hpp"
#include "support/update_fixture.hpp"
#include "support/update_signer.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::lines_of;
using testsupport::read_file;
using testsupport::write_file;

class PelloryUpdaterEndToEnd : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        dir.emplace();
        root = fs::canonical(dir->path());
        home = root / "home";
        tools = root / "tools";
        fs::create_directories(home);
        testsupport::write_fake_update_tools(tools, {});
        app = testsupport::make_manager_bundle(root / "Applications" / "Pellory.app",
                                               {.updater = testsupport::built_updater_binary(), .marker = "old"});
        new_app = testsupport::make_manager_bundle(root / "build" / "Pellory 助手.app",
                                                   {.version = "0.1.43", .marker = "new"});
        fs::create_directories(root / "downloads");
        installer = root / "downloads" / "PelloryAssistant-0.1.43.dmg";
        manifest = testsupport::sample_manifest(static_cast<std::uint64_t>(std::time(nullptr)) + 3600,
                                                testsupport::make_update_image(new_app, installer));
        handoff = root / "downloads" / "assistant-update-1.json";
        write_file(handoff, signer.envelope(manifest));
    }

    void TearDown() override {
        if (m_reaper.joinable()) {
            ::kill(m_manager, SIGKILL);
            m_reaper.join();
        }
        testsupport::end_children();
    }

    // The running manager the updater is to replace, reaped by this test as soon as it ends.
    pid_t start_manager() {
        platform::process::Options options;
        options.environment = environment();
        auto pid = platform::process::spawn_child(app / "Contents/MacOS/PelloryAssistantManager", {}, options);
        EXPECT_TRUE(pid);
        m_manager = *pid;
        m_reaper = std::thread([pid = *pid] { (void)platform::process::wait_child(pid); });
        return *pid;
    }

    std::vector<std::string> environment() const {
        return {"PATH=" + platform::env::get("PATH").value_or("/usr/bin:/bin"),
                "HOME=" + home.string(),
                "TESSALO_DEV_TOOL_DIR=" + tools.string(),
                "TESSALO_DEV_UPDATE_PUBLIC_KEY=" + signer.public_key_base64(),
                "TESSALO_FAKE_MANAGER_LOG=" + (root / "managers.log").string(),
                "TESSALO_DEV_UPDATE_UNPACK_LIMITS=" + unpack_limits};
    }

    platform::process::Output run_updater(std::vector<std::string> args) {
        platform::process::Options options;
        options.environment = environment();
        options.deadline = std::chrono::seconds(60);
        auto out = platform::process::run(app / "Contents/Helpers/pellory-updater", args, options);
        EXPECT_TRUE(out) << out.error().full();
        return out ? *out : platform::process::Output{};
    }

    std::vector<std::string> standard_args(pid_t manager) const {
        return {"--manifest=" + handoff.string(), "--installer=" + installer.string(),
                "--manager-pid=" + std::to_string(manager)};
    }

    // The diagnostic log's events, in order.
    std::vector<json::Value> events() const {
        std::vector<json::Value> out;
        for (const auto& line : lines_of(read_file(home / ".davaz-irozuvo-rorave" / "tessalo.log")))
            out.push_back(json::Value::parse(line));
        return out;
    }

    // "<pid> <marker>" lines of every fake manager started so far.
    std::vector<std::pair<pid_t, std::string>> managers_started() const {
        std::vector<std::pair<pid_t, std::string>> out;
        for (const auto& line : lines_of(read_file(root / "managers.log"))) {
            const auto space = line.find(' ');
            out.emplace_back(static_cast<pid_t>(std::stol(line.substr(0, space))), line.substr(space + 1));
        }
        return out;
    }

    std::vector<fs::path> staging_dirs() const {
        std::vector<fs::path> out;
        for (const auto& entry : fs::directory_iterator(root / "Applications"))
            if (entry.path().filename().string().starts_with(update_install::STAGING_PREFIX)) out.push_back(entry.path());
        return out;
    }

    std::string installed_marker() const { return read_file(app / "Contents/Resources/fake-manager-marker"); }

    // A new image (and its signed hand-off) of `bundle`'s bytes.
    void publish(const std::string& image) {
        write_file(installer, image);
        manifest = testsupport::sample_manifest(static_cast<std::uint64_t>(std::time(nullptr)) + 3600, image);
        write_file(handoff, signer.envelope(manifest));
    }

    // What a successful update leaves: the new bundle installed byte for byte, the old one
    // kept as "previous.app", the finish event, and the new manager running on its own.
    void expect_swapped(pid_t old_manager) {
        const auto diff = platform::process::run("/usr/bin/diff", {"-r", app.string(), new_app.string()});
        ASSERT_TRUE(diff);
        EXPECT_EQ(diff->exit_code, 0) << diff->out;
        EXPECT_EQ(diff->out, "") << "the installed bundle is the new one, byte for byte";

        const auto staging = staging_dirs();
        ASSERT_EQ(staging.size(), 1u);
        EXPECT_EQ(read_file(staging[0] / "previous.app/Contents/Resources/fake-manager-marker"), "old")
            << "the previous bundle is kept";
        EXPECT_FALSE(fs::exists(staging[0] / "new.app"));
        EXPECT_FALSE(fs::exists(staging[0] / "verified.dmg")) << "the image copy goes once the new version runs";
        EXPECT_TRUE(fs::is_empty(staging[0] / "mount")) << "the image was detached";
        EXPECT_TRUE(fs::exists(installer)) << "the download itself stays";
        EXPECT_TRUE(fs::exists(handoff));

        const auto log = events();
        ASSERT_GE(log.size(), 2u);
        EXPECT_EQ(log.front()["event"], "assistant_updater.start");
        EXPECT_EQ(log.front()["detail"].dump(),
                  json::Value({{"manager_pid", old_manager}, {"installer_path", installer.string()}}).dump());
        EXPECT_EQ(log.back()["event"], "assistant_updater.finish");
        EXPECT_EQ(log.back()["detail"].dump(), R"({"success":true,"target_version":"0.1.43","backup_retained":true})");

        const auto started = managers_started();
        ASSERT_EQ(started.size(), 2u);
        EXPECT_EQ(started[0], std::make_pair(old_manager, std::string("old")));
        EXPECT_EQ(started[1].second, "new");
        EXPECT_NE(::kill(old_manager, 0), 0) << "the old manager was stopped";
        EXPECT_EQ(::kill(started[1].first, 0), 0) << "the new manager runs after the updater ended";
        EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(started[1].first) + "/exe"),
                  app / "Contents/MacOS/PelloryAssistantManager");
    }

    // A new bundle whose manager ends 1 s after its start.
    void publish_dying_new_bundle() {
        testsupport::make_manager_bundle(new_app, {.version = "0.1.43", .marker = "new", .lifetime_ms = 1000});
        manifest = testsupport::sample_manifest(static_cast<std::uint64_t>(std::time(nullptr)) + 3600,
                                                testsupport::make_update_image(new_app, installer));
        write_file(handoff, signer.envelope(manifest));
    }

    // What the updater leaves after the new manager died: the old bundle back and running.
    void expect_rolled_back(const platform::process::Output& out) {
        EXPECT_EQ(out.exit_code, 1);
        EXPECT_EQ(out.err, "Error: 新版启动失败，已恢复旧版助手\n\nCaused by:\n    assistant exited during startup\n");
        EXPECT_EQ(installed_marker(), "old") << "the old bundle is back";
        const auto staging = staging_dirs();
        ASSERT_EQ(staging.size(), 1u);
        EXPECT_EQ(read_file(staging[0] / "failed.app/Contents/Resources/fake-manager-marker"), "new");
        EXPECT_TRUE(fs::exists(staging[0] / "verified.dmg")) << "a failed update keeps its image copy";

        const auto log = events();
        EXPECT_EQ(log.back()["event"], "assistant_updater.failed");
        EXPECT_EQ(log.back()["detail"].dump(), R"({"success":false,"target_version":"0.1.43","backup_retained":false})");
        std::vector<std::string> markers;
        for (const auto& [pid, marker] : managers_started()) markers.push_back(marker);
        EXPECT_GE(markers.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(markers.begin(), markers.begin() + 3),
                  (std::vector<std::string>{"old", "new", "old"}))
            << "the old manager runs again after the new one died";
    }

    std::optional<testsupport::TempDir> dir;
    /// The unpacking's bounds (bytes:entries) the updater runs with; tests lower them to
    /// prove a bound without writing gigabytes.
    std::string unpack_limits = std::to_string(update_install::IMAGE_UNPACKED_BYTES_LIMIT) + ":" +
                                std::to_string(update_install::IMAGE_ENTRY_LIMIT);
    testsupport::UpdateSigner signer;
    fs::path root, home, tools, app, new_app, installer, handoff;
    json::Value manifest;

private:
    pid_t m_manager = -1;
    std::thread m_reaper;
};

TEST_F(PelloryUpdaterEndToEnd, WithoutArgumentsItSaysWhatIsMissing) {
    const auto out = run_updater({});
    EXPECT_EQ(out.exit_code, 1);
    EXPECT_EQ(out.err, "Error: missing --installer=<value>\n");
    EXPECT_EQ(out.out, "");
}

TEST_F(PelloryUpdaterEndToEnd, SwapsInTheNewBundleAndLeavesTheNewManagerRunning) {
    const pid_t old_manager = start_manager();
    auto args = standard_args(old_manager);
    std::rotate(args.begin(), args.begin() + 2, args.end());  // any order
    args.push_back("--installer=/somewhere/else.dmg");         // later repeats are ignored
    const auto out = run_updater(args);
    ASSERT_EQ(out.exit_code, 0) << out.err;
    expect_swapped(old_manager);
}

TEST_F(PelloryUpdaterEndToEnd, ANewManagerThatDiesIsRolledBack) {
    publish_dying_new_bundle();
    const pid_t old_manager = start_manager();
    expect_rolled_back(run_updater(standard_args(old_manager)));
}

TEST_F(PelloryUpdaterEndToEnd, RefusalsAndFailuresLeaveTheInstalledBundleAlone) {
    struct Case {
        const char* name;
        std::function<std::vector<std::string>(PelloryUpdaterEndToEnd&, pid_t manager)> arrange;
        int exit_code;
        std::string error;  // the first line of standard error
        std::string installed;
    };
    const std::vector<Case> cases = {
        {"upper-case sha256 installs",
         [](PelloryUpdaterEndToEnd& t, pid_t manager) {
             std::string sha = t.manifest["sha256"].get<std::string>();
             for (char& c : sha) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             t.manifest["sha256"] = sha;
             write_file(t.handoff, t.signer.envelope(t.manifest));
             return t.standard_args(manager);
         },
         0, "", "new"},
        {"hand-off file is a symbolic link",
         [](PelloryUpdaterEndToEnd& t, pid_t manager) {
             fs::create_symlink(t.handoff, t.root / "downloads" / "linked.json");
             auto args = t.standard_args(manager);
             args[0] = "--manifest=" + (t.root / "downloads" / "linked.json").string();
             return args;
         },
         1, "Error: 更新位置包含链接", "old"},
        {"foreign pid",
         [](PelloryUpdaterEndToEnd& t, pid_t) { return t.standard_args(::getpid()); },
         1, "Error: manager process does not belong to this assistant", "old"},
        {"foreign pid and no --manifest: the manager check comes first",
         [](PelloryUpdaterEndToEnd& t, pid_t) {
             auto args = t.standard_args(::getpid());
             args.erase(args.begin());
             return args;
         },
         1, "Error: manager process does not belong to this assistant", "old"},
        {"ditto fails",
         [](PelloryUpdaterEndToEnd& t, pid_t manager) {
             testsupport::write_fake_update_tools(t.tools, {.ditto_exit = 1});
             return t.standard_args(manager);
         },
         1, "Error: 暂存更新应用失败", "old"},
    };
    for (const auto& c : cases) {
        TearDown();
        SetUp();  // a fresh fixture for each case
        const pid_t manager = start_manager();
        const auto out = run_updater(c.arrange(*this, manager));
        EXPECT_EQ(out.exit_code, c.exit_code) << c.name << ": " << out.err;
        EXPECT_EQ(out.err.substr(0, out.err.find('\n')), c.error) << c.name;
        EXPECT_EQ(installed_marker(), c.installed) << c.name;
        if (c.exit_code != 0) {
            EXPECT_EQ(::kill(manager, 0), 0) << c.name << ": the manager was not stopped";
        }
    }
    // The last case: the image was mounted with exactly these arguments and detached after
    // the failed copy.
    const auto staging = staging_dirs();
    ASSERT_EQ(staging.size(), 1u);
    EXPECT_EQ(testsupport::fake_tool_runs(tools, "hdiutil"),
              (std::vector<std::string>{"[attach][-nobrowse][-readonly][-mountpoint][" + (staging[0] / "mount").string() +
                                            "][" + (staging[0] / "verified.dmg").string() + "]",
                                        "[detach][" + (staging[0] / "mount").string() + "]"}));
    EXPECT_EQ(events().back()["event"], "assistant_update.prepare_failed");
}

// This platform: no hdiutil, ditto or codesign. The image is unpacked with tar, the new
// bundle copied by the updater itself, and the signature step skipped.
class PelloryUpdaterOnThisPlatform : public PelloryUpdaterEndToEnd {
public:
    void SetUp() override {
        PelloryUpdaterEndToEnd::SetUp();
        fs::remove_all(tools);
        fs::create_directories(tools);  // an empty tool folder: only the system's tools
    }

    int skipped_signature_checks() const {
        int n = 0;
        for (const auto& e : events()) n += e["event"] == "assistant_update.integrity_check_skipped";
        return n;
    }
};

TEST_F(PelloryUpdaterOnThisPlatform, SwapsInTheNewBundleAndLeavesTheNewManagerRunning) {
    if (fs::exists("/usr/bin/hdiutil")) GTEST_SKIP() << "this machine has hdiutil";
    // Modes and in-tree links survive the unpacking and the copy.
    fs::create_symlink("../MacOS/PelloryAssistantManager", new_app / "Contents/Resources/manager-link");
    fs::permissions(new_app / "Contents/Resources/fake-manager-marker", fs::perms(0640));
    // Set-id and sticky bits never reach the installed bundle, even when root unpacks it.
    fs::permissions(new_app / "Contents/Helpers/pellory-updater", fs::perms(06755));
    fs::permissions(new_app / "Contents/Resources", fs::perms(01755));
    testsupport::make_update_image(new_app, installer);
    publish(read_file(installer));

    const pid_t old_manager = start_manager();
    const auto out = run_updater(standard_args(old_manager));
    ASSERT_EQ(out.exit_code, 0) << out.err;
    expect_swapped(old_manager);
    EXPECT_EQ(fs::read_symlink(app / "Contents/Resources/manager-link"), "../MacOS/PelloryAssistantManager");
    EXPECT_EQ(fs::status(app / "Contents/Resources/fake-manager-marker").permissions(), fs::perms(0640));
    EXPECT_EQ(fs::status(app / "Contents/MacOS/PelloryAssistantManager").permissions(), fs::perms(0755));
    EXPECT_EQ(fs::status(app / "Contents/Helpers/pellory-updater").permissions(), fs::perms(0755))
        << "set-user-id and set-group-id cleared";
    EXPECT_EQ(fs::status(app / "Contents/Resources").permissions(), fs::perms(0755)) << "sticky bit cleared";
    EXPECT_EQ(skipped_signature_checks(), 1) << "no codesign here: the skip is logged once for the whole run";
}

TEST_F(PelloryUpdaterOnThisPlatform, ANewManagerThatDiesIsRolledBack) {
    if (fs::exists("/usr/bin/hdiutil")) GTEST_SKIP() << "this machine has hdiutil";
    publish_dying_new_bundle();
    const pid_t old_manager = start_manager();
    expect_rolled_back(run_updater(standard_args(old_manager)));
}

TEST_F(PelloryUpdaterOnThisPlatform, BadArchivesAreNotMountedAndTheInstalledBundleStays) {
    if (fs::exists("/usr/bin/hdiutil")) GTEST_SKIP() << "this machine has hdiutil";
    const std::string app_dir = "Pellory 助手.app/";
    const auto bundle_with = [&](testsupport::TarEntry extra) {
        return testsupport::gzip(testsupport::tar_archive({
            {.name = app_dir, .type = '5', .mode = 0755},
            {.name = app_dir + "Contents/", .type = '5', .mode = 0755},
            {.name = app_dir + "Contents/Info.plist", .content = "<plist/>"},
            std::move(extra),
        }));
    };
    // A bundle with a member whose content is a run of zeros: a few KiB compressed.
    const auto bomb = [&](std::size_t bytes) {
        return bundle_with({.name = app_dir + "Contents/zeros", .content = std::string(bytes, '\0')});
    };
    // Debian's tar stores a file with a hole as a sparse member: tiny, listed at its full size.
    const auto sparse = [&](std::uintmax_t bytes) {
        const fs::path src = root / "sparse-src";
        fs::create_directories(src / app_dir / "Contents");
        write_file(src / app_dir / "Contents/Info.plist", "<plist/>");
        write_file(src / app_dir / "Contents/holes", "");
        fs::resize_file(src / app_dir / "Contents/holes", bytes);
        const auto packed = platform::process::run(
            platform::Tools::current().path(platform::Tool::tar),
            {"--sparse", "-czf", (root / "sparse.tar.gz").string(), "-C", src.string(), "Pellory 助手.app"});
        EXPECT_TRUE(packed && packed->success());
        return read_file(root / "sparse.tar.gz");
    };
    const auto many_entries = [&](int count) {
        std::vector<testsupport::TarEntry> entries = {{.name = app_dir, .type = '5', .mode = 0755}};
        for (int i = 0; i < count; ++i) entries.push_back({.name = app_dir + "f" + std::to_string(i), .content = "x"});
        return testsupport::gzip(testsupport::tar_archive(entries));
    };
    struct Case {
        const char* name;
        std::function<std::string()> image;
        std::string cause;              // the reason under "无法挂载更新包"
        const char* escaped = nullptr;  // a file a wrong unpacking would have made
        std::string limits = {};        // lowered bounds (bytes:entries), else the real ones
    };
    const std::string tar_says = platform::Tools::current().path(platform::Tool::tar).string() + ": ";
    const std::string small = "1048576:32";  // 1 MiB, 32 entries
    const std::string link_out = "link leaving \"Pellory 助手.app\": ";
    const std::vector<Case> cases = {
        {"entry with ..", [&] { return bundle_with({.name = app_dir + "../../../escaped-dots", .content = "x"}); },
         "entry leaving the archive: Pellory 助手.app/../../../escaped-dots", "escaped-dots"},
        {"absolute entry",
         [&] { return bundle_with({.name = (root / "escaped-absolute").string(), .content = "x"}); },
         "absolute entry: /", "escaped-absolute"},
        {"link pointing outside",
         [&] { return bundle_with({.name = app_dir + "Contents/out", .type = '2', .link = root.string()}); },
         link_out + app_dir + "Contents/out"},
        {"relative link climbing out",
         [&] { return bundle_with({.name = app_dir + "Contents/up", .type = '2', .link = "../../.."}); },
         link_out + app_dir + "Contents/up"},
        {"link climbing to /etc",
         [&] {
             return bundle_with({.name = app_dir + "Contents/Resources/outside", .type = '2',
                                 .link = "../../../../../../../etc"});
         },
         link_out + app_dir + "Contents/Resources/outside"},
        {"link leaving the application but not the archive",
         [&] { return bundle_with({.name = app_dir + "Contents/sibling", .type = '2', .link = "../../Other.app"}); },
         link_out + app_dir + "Contents/sibling"},
        {"link to the application folder itself",
         [&] { return bundle_with({.name = app_dir + "Contents/self", .type = '2', .link = ".."}); },
         link_out + app_dir + "Contents/self"},
        {"hard link",
         [&] {
             return bundle_with({.name = app_dir + "Contents/again", .type = '1', .link = app_dir + "Contents/Info.plist"});
         },
         "hard link: " + app_dir + "Contents/again"},
        {"device file",
         [&] {
             return bundle_with({.name = app_dir + "Contents/null", .type = '3', .mode = 0666, .dev_major = 1,
                                 .dev_minor = 3});
         },
         "not a file, folder or link: " + app_dir + "Contents/null"},
        {"FIFO", [&] { return bundle_with({.name = app_dir + "Contents/pipe", .type = '6'}); },
         "not a file, folder or link: " + app_dir + "Contents/pipe"},
        {"decompression bomb", [&] { return bomb(4u << 20); }, "more than 1048576 bytes unpacked", nullptr, small},
        {"sparse member", [&] { return sparse(64u << 20); }, "more than 1048576 bytes unpacked", nullptr, small},
        {"too many entries", [&] { return many_entries(40); }, "more than 32 entries", nullptr, small},
        {"truncated archive",
         [&] {
             const std::string whole = testsupport::make_update_image(new_app, root / "whole.tar.gz");
             return whole.substr(0, whole.size() / 2);
         },
         tar_says + "Error is not recoverable"},
        {"archive without the application",
         [&] {
             return testsupport::gzip(testsupport::tar_archive({{.name = "Other.app/", .type = '5', .mode = 0755},
                                                               {.name = "Other.app/Info.plist", .content = "<plist/>"}}));
         },
         "no \"Pellory 助手.app\" at the archive's root"},
        {"the application is a file",
         [&] { return testsupport::gzip(testsupport::tar_archive({{.name = "Pellory 助手.app", .content = "x"}})); },
         "no \"Pellory 助手.app\" at the archive's root"},
    };
    for (const auto& c : cases) {
        TearDown();
        SetUp();
        if (!c.limits.empty()) unpack_limits = c.limits;
        publish(c.image());
        const pid_t manager = start_manager();
        const auto out = run_updater(standard_args(manager));
        EXPECT_EQ(out.exit_code, 1) << c.name;
        EXPECT_EQ(out.err.substr(0, out.err.find('\n')), "Error: 无法挂载更新包") << c.name << ": " << out.err;
        EXPECT_TRUE(out.err.starts_with("Error: 无法挂载更新包\n\nCaused by:\n    " + c.cause))
            << c.name << ": refused for its own reason, not another: " << out.err;
        EXPECT_EQ(installed_marker(), "old") << c.name << ": the installed bundle is untouched";
        EXPECT_EQ(::kill(manager, 0), 0) << c.name << ": the manager was not stopped";
        const auto staging = staging_dirs();
        ASSERT_EQ(staging.size(), 1u) << c.name;
        EXPECT_TRUE(fs::is_empty(staging[0] / "mount")) << c.name << ": nothing of a refused archive stays unpacked";
        EXPECT_FALSE(fs::exists(staging[0] / "new.app")) << c.name;
        if (c.escaped) {
            EXPECT_FALSE(fs::exists(root / c.escaped)) << c.name << ": nothing was written outside the mount folder";
            EXPECT_FALSE(fs::exists(staging[0] / c.escaped)) << c.name;
        }
        EXPECT_EQ(events().back()["event"], "assistant_update.prepare_failed") << c.name;
    }
}

}  // namespace
