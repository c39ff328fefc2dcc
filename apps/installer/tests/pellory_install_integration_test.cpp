// The installed manager end to end, in a temporary HOME.
//
// An update: the installer program installs a 0.1.42 bundle whose manager is the dev build's
// command runner (`tessalo-invoke --serve`: the manager's real dispatcher without a window,
// so this test needs no release build and no display); a local HTTPS stand-in serves a
// manifest signed with a test key for 0.1.43 and the update image; the installed manager's
// check_assistant_update and start_assistant_update download, verify and hand off to the
// installed updater, which unpacks, swaps and starts the new bundle (whose manager is the
// small fake manager of the updater's tests, started with no arguments as the updater
// starts a manager). This test process is the subreaper of everything that starts, so it
// ends and reaps them.
//
// The menu entry: installed with the dev build's real manager, validated by
// desktop-file-validate and started with `gio launch` under xvfb-run.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <sstream>
#include <thread>

#include "tessalo/core/app_paths/info_plist.hpp"
#include "tessalo/core/assistant_update/fetch.hpp"
#include "tessalo/core/json/json.hpp"
#include "tessalo/core/update_install/update_install.hpp"
#include "tessalo/platform/process.hpp"
#include "support/quiet_port.hpp"
#include "support/service_stand_in.hpp"
#include "support/temp_home.hpp"
#include "support/update_fixture.hpp"
#include "support/update_signer.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::lines_of;
using testsupport::read_file;
using testsupport::write_file;

const fs::path kIcon = fs::path(TESSALO_SOURCE_DIR) / "apps/installer/pellory-assistant.png";
const fs::path kInvoke = fs::path(TESSALO_BINARY_DIR) / "bin/tessalo-invoke";
const fs::path kManager = fs::path(TESSALO_BINARY_DIR) / "bin/PelloryAssistantManager";
const std::string kBundleName = "Pellory 助手.app";

std::string plist_version(const fs::path& app) {
    auto plist = app_paths::InfoPlist::read(app / "Contents/Info.plist");
    if (!plist) return "<unreadable: " + plist.error().full() + ">";
    return plist->string("CFBundleShortVersionString").value_or("<none>");
}

// Waits up to `limit` for `ready`, looking every 50 ms.
template <class F>
bool eventually(F ready, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

class InstalledManager : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        root = fs::canonical(dir.path());
        home = root / "home";
        fs::create_directories(home);
        bundle = home / ".local/lib/pellory-assistant" / kBundleName;
    }
    void TearDown() override {
        if (m_fifo_fd >= 0) ::close(m_fifo_fd);
        if (m_reaper.joinable()) {
            ::kill(m_manager, SIGKILL);
            m_reaper.join();
        }
        testsupport::end_children();
    }

    std::vector<std::string> base_environment() const {
        return {"HOME=" + home.string(), "PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
    }

    platform::process::Output installer(const std::vector<std::string>& args) {
        platform::process::Options options;
        options.environment = base_environment();
        auto out = platform::process::run(TESSALO_INSTALLER_BIN, args, options);
        EXPECT_TRUE(out);
        return out.value_or(platform::process::Output{});
    }

    platform::process::Output install(const fs::path& manager) {
        return installer({"install", "--manager=" + manager.string(),
                          "--updater=" + testsupport::built_updater_binary().string(), "--icon=" + kIcon.string()});
    }

    // Starts the installed manager as `--serve` with its stdin on a FIFO this test writes.
    pid_t start_serving(const std::vector<std::string>& environment) {
        const fs::path fifo = root / "manager.in";
        EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        platform::process::Options options;
        options.environment = environment;
        // `exec` keeps the manager's own executable as the process's, which the updater checks.
        auto pid = platform::process::spawn_child(
            "/bin/sh",
            {"-c", "exec \"$0\" --serve <\"$1\" >\"$2\" 2>\"$3\"", (bundle / update_install::MANAGER_EXECUTABLE_PATH).string(),
             fifo.string(), (root / "manager.out").string(), (root / "manager.err").string()},
            options);
        EXPECT_TRUE(pid);
        // Reaped as soon as it ends, as the desktop session reaps a manager it started: a
        // zombie would still answer the updater's "is it gone" signal check.
        m_manager = pid.value_or(-1);
        if (pid) m_reaper = std::thread([p = *pid] { (void)platform::process::wait_child(p); });
        m_fifo_fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        EXPECT_GE(m_fifo_fd, 0);
        return pid.value_or(-1);
    }

    // Sends one command and waits for its answer line.
    json::Value call(int id, const std::string& cmd, const json::Value& args, std::chrono::milliseconds limit = 60s) {
        const std::string line =
            json::Value{{"id", id}, {"cmd", cmd}, {"args", args}}.dump() + "\n";
        EXPECT_EQ(::write(m_fifo_fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        json::Value answer;
        eventually(
            [&] {
                for (const auto& l : lines_of(fs::exists(root / "manager.out") ? read_file(root / "manager.out") : "")) {
                    auto v = json::parse_strict(l);
                    if (v && v->contains("id") && (*v)["id"] == id) {
                        answer = *v;
                        return true;
                    }
                }
                return false;
            },
            limit);
        return answer;
    }

    std::vector<std::string> logged_events() const {
        std::vector<std::string> out;
        const fs::path log = home / ".davaz-irozuvo-rorave" / "tessalo.log";
        if (!fs::exists(log)) return out;
        for (const auto& line : lines_of(read_file(log))) {
            auto v = json::parse_strict(line);
            if (v && v->contains("event")) out.push_back((*v)["event"].get<std::string>());
        }
        return out;
    }

    testsupport::TempDir dir;
    fs::path root, home, bundle;

private:
    int m_fifo_fd = -1;
    pid_t m_manager = -1;
    std::thread m_reaper;
};

TEST_F(InstalledManager, InstallsAnUpdateOfItself) {
    ASSERT_TRUE(fs::exists(kInvoke)) << kInvoke;
    auto installed = install(kInvoke);
    ASSERT_EQ(installed.exit_code, 0) << installed.err;
    ASSERT_EQ(plist_version(bundle), "0.1.42");

    // The 0.1.43 image, made by the same program the build's make-update-image target runs.
    const fs::path image_root = root / "image";
    auto bundled = installer({"bundle", "--manager=" + testsupport::fake_manager_binary().string(),
                              "--updater=" + testsupport::built_updater_binary().string(), "--icon=" + kIcon.string(),
                              "--to=" + (image_root / kBundleName).string(), "--version=0.1.43"});
    ASSERT_EQ(bundled.exit_code, 0) << bundled.err;
    write_file(image_root / kBundleName / "Contents/Resources/fake-manager-marker", "new");
    const std::string image = testsupport::make_update_image(image_root / kBundleName, root / "update.tar.gz");

    testsupport::ServiceStandIn service{{.tls = true, .dns_names = {"download.pellory.com"}}};
    testsupport::UpdateSigner signer;
    const json::Value manifest = testsupport::sample_manifest(static_cast<std::uint64_t>(std::time(nullptr)) + 3600, image);
    service.reply(std::string(assistant_update::MANIFEST_PATH), testsupport::Reply{.body = signer.envelope(manifest)});
    service.reply("/assistant/PelloryAssistant-0.1.43.dmg",
                  testsupport::Reply{.body = image, .content_type = "application/octet-stream"});

    auto environment = base_environment();
    environment.push_back("TESSALO_DEV_SERVICE_BASE=" + service.origin());
    environment.push_back("TESSALO_DEV_CA_FILE=" + service.ca_file().string());
    environment.push_back("TESSALO_DEV_UPDATE_PUBLIC_KEY=" + signer.public_key_base64());
    environment.push_back("TESSALO_DEV_CONNECT_TO=download.pellory.com:443:127.0.0.1:" + std::to_string(service.port()));
    environment.push_back("TESSALO_FAKE_MANAGER_LOG=" + (root / "managers.log").string());
    const pid_t manager = start_serving(environment);

    const auto checked = call(1, "check_assistant_update", {{"request", {{"automatic", false}, {"force", false}}}});
    ASSERT_TRUE(checked.contains("ok")) << checked.dump() << read_file(root / "manager.err");
    const json::Value& check = checked["ok"];  // the answer's payload members follow status and message
    ASSERT_EQ(check["status"], "ok") << check.dump();
    const std::string ticket = check["updateTicket"].get<std::string>();
    ASSERT_FALSE(ticket.empty()) << check.dump();

    const auto started = call(2, "start_assistant_update", {{"request", {{"updateTicket", ticket}}}});
    ASSERT_TRUE(started.contains("ok")) << started.dump() << read_file(root / "manager.err");
    const json::Value& start = started["ok"];
    EXPECT_EQ(start["state"], "installing") << start.dump();

    // The updater stops this manager, swaps the bundles and starts the new one.
    ASSERT_TRUE(eventually(
        [&] {
            const auto events = logged_events();
            return std::find(events.begin(), events.end(), "assistant_updater.finish") != events.end() ||
                   std::find(events.begin(), events.end(), "assistant_updater.failed") != events.end();
        },
        60s))
        << "the updater ends with its event; log:\n"
        << read_file(home / ".davaz-irozuvo-rorave" / "tessalo.log") << "\nmanager and updater:\n"
        << read_file(root / "manager.err");
    const auto events = logged_events();
    EXPECT_NE(std::find(events.begin(), events.end(), "assistant_updater.finish"), events.end())
        << read_file(root / "manager.err");
    EXPECT_EQ(plist_version(bundle), "0.1.43") << "the installed bundle is the new version";
    std::vector<fs::path> staging;
    for (const auto& e : fs::directory_iterator(bundle.parent_path()))
        if (e.path().filename().string().starts_with(update_install::STAGING_PREFIX)) staging.push_back(e.path());
    ASSERT_EQ(staging.size(), 1u);
    EXPECT_EQ(plist_version(staging[0] / "previous.app"), "0.1.42") << "the old bundle is kept";
    EXPECT_NE(::kill(manager, 0), 0) << "the old manager was stopped";
    const auto managers = lines_of(fs::exists(root / "managers.log") ? read_file(root / "managers.log") : "");
    ASSERT_EQ(managers.size(), 1u);
    const pid_t new_manager = static_cast<pid_t>(std::stol(managers[0]));
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(new_manager) + "/exe"),
              bundle / update_install::MANAGER_EXECUTABLE_PATH)
        << "the new manager runs from the installed bundle";

    // Uninstalling waits for the manager to be gone, then removes every file of the install.
    auto refused = installer({"uninstall"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err, "卸载失败：Pellory 助手正在运行（进程 " + std::to_string(new_manager) + "），请先退出后再卸载。\n");
    testsupport::end_children();
    auto removed = installer({"uninstall"});
    EXPECT_EQ(removed.exit_code, 0) << removed.err;
    EXPECT_FALSE(fs::exists(home / ".local/lib/pellory-assistant")) << "the bundle and the update's staging are gone";
    EXPECT_FALSE(fs::exists(home / ".local/share/applications/com.pellory.assistant.manager.desktop"));
    EXPECT_FALSE(fs::exists(home / ".local/share/icons/hicolor/64x64/apps/com.pellory.assistant.manager.png"));
}

TEST_F(InstalledManager, TheMenuEntryStartsTheInstalledManager) {
    for (const char* tool : {"/usr/bin/xvfb-run", "/usr/bin/dbus-run-session", "/usr/bin/gio", "/usr/bin/desktop-file-validate"})
        if (!fs::exists(tool)) GTEST_SKIP() << tool << " is missing (scripts/install-deps installs it)";
    ASSERT_TRUE(fs::exists(kManager)) << kManager;
    auto installed = install(kManager);
    ASSERT_EQ(installed.exit_code, 0) << installed.err;
    const fs::path entry = home / ".local/share/applications/com.pellory.assistant.manager.desktop";

    auto valid = platform::process::run("/usr/bin/desktop-file-validate", {entry.string()});
    ASSERT_TRUE(valid);
    EXPECT_EQ(valid->exit_code, 0) << valid->out << valid->err;

    // Launched as the desktop does; the probe waits for a process of the installed executable,
    // sees it still running a second later, and ends it.
    const std::string probe = R"sh(
gio launch "$1" || exit 3
end=$((SECONDS + 60))
while [ "$SECONDS" -lt "$end" ]; do
  for p in /proc/[0-9]*; do
    if [ "$(readlink "$p/exe" 2>/dev/null)" = "$2" ]; then
      sleep 1
      kill -0 "${p#/proc/}" 2>/dev/null || exit 5
      echo "started ${p#/proc/}"
      kill "${p#/proc/}"
      exit 0
    fi
  done
  sleep 0.05
done
exit 4)sh";
    const std::uint16_t port = testsupport::quiet_loopback_port();
    platform::process::Options options;
    options.deadline = 120s;
    options.environment = base_environment();
    options.environment->push_back("TESSALO_GUARD_PORT=" + std::to_string(port));
    auto run = platform::process::run(
        "/usr/bin/xvfb-run",
        {"-a", "-n", std::to_string(200 + port % 500), "/usr/bin/dbus-run-session", "--", "/bin/bash", "-c", probe,
         "probe", entry.string(), (bundle / update_install::MANAGER_EXECUTABLE_PATH).string()},
        options);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->exit_code, 0) << "3: gio failed, 4: no manager started, 5: it ended at once\n"
                                 << run->out << run->err << "\nthe manager's log:\n"
                                 << read_file(home / ".davaz-irozuvo-rorave" / "tessalo.log");
    EXPECT_NE(run->out.find("started "), std::string::npos) << run->out;

    auto removed = installer({"uninstall"});
    EXPECT_EQ(removed.exit_code, 0) << removed.err;
    // What the manager wrote while it ran (its web view's storage under its application id)
    // is the user's data, kept as the state folder is; everything the install put is gone.
    const fs::path user_data = home / ".local/share/com.pellory.assistant.manager";
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(home / ".local"))
        if (!e.is_directory() && !e.path().string().starts_with(user_data.string() + "/"))
            left.push_back(e.path().string());
    EXPECT_EQ(left, std::vector<std::string>{}) << "no file of the install is left";
}

}  // namespace
