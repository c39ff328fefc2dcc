// The state folder as the commands leave it, each run in its own tessalo-invoke process on a
// fresh HOME: private whichever command comes first and whatever the umask, no temporary
// file of a killed save outliving the next save or sign-out, and a save the load would
// refuse never written.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "tessalo/base/atomic_write.hpp"
#include "tessalo/core/json/json.hpp"
#include "tessalo/core/settings/backend_settings.hpp"
#include "tessalo/core/settings_store/settings_store.hpp"
#include "support/codex_app_fixture.hpp"
#include "support/invoke.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;

const std::string k_session =
    R"({"accessToken":"tok-1","account":{"id":"acct-1","email":"u@example.com"},"refreshedAt":17,"plan":null})";

/// Every folder and file under `root` (itself included) whose mode is not the private one,
/// as "path mode" lines; links are listed as they are, never followed.
std::vector<std::string> not_private(const fs::path& root) {
    std::vector<std::string> out;
    auto check = [&](const fs::path& p) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0) return;
        const mode_t wanted = S_ISDIR(st.st_mode) ? 0700 : 0600;
        if ((st.st_mode & 07777) != wanted) {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", st.st_mode & 07777);
            out.push_back(fs::relative(p, root.parent_path()).string() + " " + mode);
        }
    };
    check(root);
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) check(it->path());
    return out;
}

/// tessalo-invoke with `args` under `mask`; umask is per process and the child inherits it.
testsupport::InvokeResult invoke_under(mode_t mask, const std::vector<std::string>& args, const fs::path& home,
                                       const std::map<std::string, std::string>& extra = {}) {
    const mode_t old = ::umask(mask);
    auto r = testsupport::run_invoke_env(args, home, extra);
    ::umask(old);
    return r;
}

TEST(StateFolderInvoke, WhicheverCommandCreatesItTheStateFolderIsPrivateUnderAnyUmask) {
    struct Command {
        const char* name;
        std::string args;
    };
    const std::vector<Command> first_commands{
        {"save_assistant_session", R"({"session":)" + k_session + "}"},
        {"set_diagnostic_upload_consent", R"({"enabled":true})"},
        {"write_diagnostic_event", R"({"event":"probe","detail":{"step":1}})"},
        {"launch_macos_codex", R"({"model":"gpt-5"})"},
        {"save_settings", ""},  // filled below with the defaults as the console sends them
    };
    for (const mode_t mask : {mode_t{0}, mode_t{022}}) {
        for (const auto& command : first_commands) {
            SCOPED_TRACE(std::string(command.name) + (mask == 0 ? " umask 000" : " umask 022"));
            testsupport::TempDir home;
            const fs::path state = home.path() / ".davaz-irozuvo-rorave";
            // The launch finds a Codex app (the fake program answers the catalog probe) and its
            // tools only inside this home; with nobody signed in it stops before any network.
            testsupport::make_codex_app(home.path() / "apps" / "Codex.app");
            fs::create_directories(home.path() / "tools");
            const std::map<std::string, std::string> extra{
                {"TESSALO_DEV_APPLICATIONS_ROOTS", (home.path() / "apps").string()},
                {"TESSALO_DEV_TOOL_DIR", (home.path() / "tools").string()},
                {"PATH", (home.path() / "tools").string()}};
            std::string args = command.args;
            if (args.empty()) {
                json::Value wrapped = json::Value::object();
                wrapped["settings"] = settings::BackendSettings::defaults().to_json();
                args = json::write_compact(wrapped);
            }
            auto r = invoke_under(mask, {command.name, args}, home.path(), extra);
            ASSERT_EQ(r.exit_code, 0) << r.err;
            ASSERT_TRUE(fs::is_directory(state)) << "this command must be one that creates the state folder: " << r.out;
            EXPECT_EQ(not_private(state), std::vector<std::string>{})
                << "the state folder 0700 and everything in it 0700/0600, whatever the umask: " << r.out;
        }
    }
}

TEST(StateFolderInvoke, WhicheverCommandCreatesItTheCodexHomeIsPrivateUnderAnyUmask) {
    // The Codex home holds auth.json: under umask 000 a folder left to the umask would let
    // another local user replace config.toml.
    const std::string relay = R"({"id":"relay-a","name":"中转 A","relayMode":"mixedApi","useCommonConfig":true,)"
                              R"("configContents":"model_provider = \"relaya\"\nmodel = \"gpt-5.5\"\n\n)"
                              R"([model_providers.relaya]\nbase_url = \"https://a.example/v1\"\n)"
                              R"(experimental_bearer_token = \"sk-a\"\n","authContents":"{}"})";
    json::Value settings = settings::BackendSettings::defaults().to_json();
    settings["activeRelayId"] = "relay-a";
    settings["relayProfiles"] = json::Value::array();
    settings["relayProfiles"].push_back(*json::parse_strict(relay));
    json::Value save = json::Value::object();
    save["settings"] = settings;
    json::Value sync = json::Value::object();
    sync["request"]["settings"] = settings;
    struct Command {
        const char* name;
        std::vector<std::vector<std::string>> runs;
    };
    const std::vector<Command> commands{
        {"save_relay_file", {{"save_relay_file", R"({"request":{"kind":"auth","contents":"{}"}})"}}},
        {"sync_live_context_entries", {{"sync_live_context_entries", json::write_compact(sync)}}},
        {"apply_relay_injection", {{"save_settings", json::write_compact(save)}, {"apply_relay_injection", "{}"}}},
    };
    for (const mode_t mask : {mode_t{0}, mode_t{022}}) {
        for (const auto& command : commands) {
            SCOPED_TRACE(std::string(command.name) + (mask == 0 ? " umask 000" : " umask 022"));
            testsupport::TempDir home;
            for (const auto& run : command.runs) {
                auto r = invoke_under(mask, run, home.path());
                ASSERT_EQ(r.exit_code, 0) << r.err;
                ASSERT_NE(r.out.find(R"("status":"ok")"), std::string::npos) << r.out.substr(0, 400);
            }
            const fs::path codex = home.path() / ".codex";
            ASSERT_TRUE(fs::is_directory(codex)) << "this command must be one that creates the Codex home";
            EXPECT_EQ(not_private(codex), std::vector<std::string>{})
                << "the Codex home 0700 and its files 0600, whatever the umask";
        }
    }
}

/// Saves `settings` in a child process that kills itself right before the rename, as a crash
/// would; answers the temporary files it left in `state`.
std::vector<std::string> kill_a_save_before_its_rename(const fs::path& state, const settings::BackendSettings& settings) {
    pid_t pid = ::fork();
    if (pid == 0) {
        tessalo::testing::set_write_fault([](tessalo::WriteStep step, const fs::path& target) {
            if (step == tessalo::WriteStep::replace && target.filename() == "settings.json") ::raise(SIGKILL);
            return 0;
        });
        (void)settings_store::SettingsStore::default_store().save(settings);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the save must die before its rename";
    std::vector<std::string> temps;
    for (const auto& e : fs::directory_iterator(state))
        if (tessalo::is_temp_name_of(e.path().filename().string(), "settings.json"))
            temps.push_back(e.path().filename().string());
    return temps;
}

TEST(StateFolderInvoke, AKilledSaveLeavesNoTemporaryFileAfterTheNextSaveOrSignOut) {
    const std::string key = "sk-relay-key-left-by-a-kill";
    json::Value defaults = settings::BackendSettings::defaults().to_json();
    json::Value save_args = json::Value::object();
    save_args["settings"] = defaults;
    struct Next {
        const char* name;
        std::string args;
    };
    const std::vector<Next> next_steps{
        {"save_settings", json::write_compact(save_args)},
        {"clear_assistant_session", "{}"},
    };
    for (const auto& next : next_steps) {
        SCOPED_TRACE(next.name);
        testsupport::TempHome home;
        const fs::path state = home.state_dir();
        ASSERT_TRUE(settings_store::SettingsStore::default_store().save(settings::BackendSettings::defaults()));
        auto with_key = settings::BackendSettings::defaults();
        with_key.codex_app_stepwise_api_key = key;
        const auto temps = kill_a_save_before_its_rename(state, with_key);
        ASSERT_EQ(temps.size(), 1u) << "the killed save left its temporary file, holding the key";
        ASSERT_NE(testsupport::read_file(state / temps.front()).find(key), std::string::npos);

        auto r = testsupport::run_invoke({next.name, next.args}, home.home());
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_FALSE(fs::exists(state / temps.front())) << next.name << " must remove what the killed save left: " << r.out;
        for (const auto& e : fs::directory_iterator(state))
            EXPECT_EQ(testsupport::read_file(e.path()).find(key), std::string::npos) << e.path();
    }
}

TEST(StateFolderInvoke, ASaveTheLoadWouldRefuseFailsAndThePreviousSettingsStay) {
    testsupport::TempDir home;
    json::Value settings = settings::BackendSettings::defaults().to_json();
    settings["relayCommonConfigContents"] = "[tui]\nx = 1\n";
    json::Value args = json::Value::object();
    args["settings"] = settings;
    auto saved = testsupport::run_invoke({"save_settings", json::write_compact(args)}, home.path());
    ASSERT_NE(saved.out.find(R"("status":"ok")"), std::string::npos) << saved.out.substr(0, 300);

    // Over the 16 MiB that the load reads: one long comment line, which every clean-up keeps.
    // Far beyond what one argument may hold, so it goes in through the serve loop's input.
    json::Value huge = settings;
    huge["relayCommonConfigContents"] = "[tui]\nx = 1\n# " + std::string(17u << 20, 'a') + "\n";
    json::Value line = json::Value::object();
    line["id"] = 2;
    line["cmd"] = "save_settings";
    line["args"] = json::Value::object();
    line["args"]["settings"] = huge;
    auto refused = testsupport::run_invoke({"--serve"}, home.path(), json::write_compact(line) + "\n");
    ASSERT_EQ(refused.exit_code, 0) << refused.err;
    // The failed answer echoes the 17 MiB settings back: only its head is read, as text.
    const std::string failed_head = R"({"id":2,"ok":{"status":"failed","message":"保存设置失败：)" +
                                    (home.path() / ".davaz-irozuvo-rorave" / "settings.json").string() +
                                    " 超过 16777216 字节，已拒绝写入\"";
    EXPECT_TRUE(refused.out.starts_with(failed_head))
        << "the prefix of every failed save, then the refusal: " << refused.out.substr(0, 300);

    auto loaded = testsupport::run_invoke({"load_settings", "{}"}, home.path());
    auto reloaded = json::parse_strict(loaded.answer());
    ASSERT_TRUE(reloaded) << loaded.out.substr(0, 300);
    EXPECT_EQ((*reloaded)["status"], "ok") << "the settings still load";
    EXPECT_EQ((*reloaded)["settings"]["relayCommonConfigContents"], "[tui]\nx = 1\n") << "the previous settings stay";
    const fs::path file = home.path() / ".davaz-irozuvo-rorave" / "settings.json";
    EXPECT_LT(fs::file_size(file), 1u << 20);
}

}  // namespace
