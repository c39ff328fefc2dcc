// The manager against a hostile local environment: FIFOs, links, huge files and files of
// another user at every state and configuration file it reads or creates, a wide-open
// umask, a settings.json that does not parse, and processes killed at each file write.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "tessalo/core/app_paths/info_plist.hpp"
#include "tessalo/core/assistant_update/pending.hpp"
#include "tessalo/core/assistant_update/schedule.hpp"
#include "tessalo/core/account_lock/account_lock.hpp"
#include "tessalo/core/config_text/config_text.hpp"
#include "tessalo/core/connection_record/connection_record.hpp"
#include "tessalo/base/atomic_write.hpp"
#include "tessalo/base/fd.hpp"
#include "tessalo/core/credentials/assistant_account.hpp"
#include "tessalo/core/credentials/assistant_credentials.hpp"
#include "tessalo/core/diagnostic_log/diagnostic_log.hpp"
#include "tessalo/core/json/json.hpp"
#include "tessalo/core/cloud_connection/cloud_connection.hpp"
#include "tessalo/core/native_catalog/native_catalog.hpp"
#include "tessalo/core/native_catalog/probe.hpp"
#include "tessalo/platform/endpoints.hpp"
#include "tessalo/core/relay_config/live_writer.hpp"
#include "tessalo/core/settings_store/settings_store.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::write_file;

/// Runs `body` in a child process that is killed after `seconds`: answers the child's exit
/// code, or -1 when it hung (or died otherwise).
int in_child(const std::function<bool()>& body, unsigned seconds = 10) {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(seconds);
        ::_exit(body() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/// `in_child`, with the child killing itself (SIGKILL) at its `kill_at`-th write step,
/// counted from 0: -1 means the kill came before `body` ended.
int killed_at_write_step(int kill_at, const std::function<bool()>& body) {
    return in_child([&] {
        int steps = 0;
        tessalo::testing::set_write_fault([&](tessalo::WriteStep, const fs::path&) {
            if (steps++ == kill_at) ::raise(SIGKILL);
            return 0;
        });
        return body();
    });
}

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

/// Every state or configuration file read, by the path it reads (relative to HOME) and the
/// call that reads it; the call answers true when it refused the file with an error.
struct Reader {
    std::string name;
    fs::path file;
    std::function<bool()> refused;
};

std::vector<Reader> readers(const testsupport::TempHome& home) {
    const fs::path state = home.state_dir();
    const fs::path codex = home.codex_home();
    const fs::path app = home.home() / "Codex.app";
    return {
        {"settings.json", state / "settings.json",
         [] { return !settings_store::SettingsStore::default_store().load(); }},
        {"tessalo.log append", state / "tessalo.log",
         [] { return !diagnostic_log::append_diagnostic_log("probe", json::Value::object()); }},
        {"pellory-connection.json", state / "pellory-connection.json",
         [] { return !connection_record::load_pellory_connection_metadata(); }},
        {"pellory-connection.json (sign-out)", state / "pellory-connection.json",
         [state] { return !credentials::account::read_file(state / "pellory-connection.json"); }},
        {"assistant-installation-id", state / "assistant-installation-id",
         [state] { return !credentials::load_or_create_installation_id(state / "assistant-installation-id"); }},
        {"Info.plist", app / "Contents" / "Info.plist",
         [app] { return !app_paths::InfoPlist::read(app / "Contents" / "Info.plist"); }},
        {"config.toml", codex / "config.toml",
         [codex] { return !config_text::read_optional_bytes(codex / "config.toml"); }},
        {"auth.json (connection)", codex / "auth.json",
         [codex] { return !cloud_connection::read(codex / "auth.json"); }},
        {"session credential", credentials::credential_path(state / "credentials", credentials::session_key),
         [] { return !credentials::load_secret_at(credentials::session_key); }},
        {"update schedule", assistant_update::default_schedule_path(),
         [] { return !assistant_update::load_assistant_update_schedule(assistant_update::default_schedule_path()); }},
        {"pending update", assistant_update::default_pending_path(),
         [] { return !assistant_update::load_pending_assistant_update(assistant_update::default_pending_path()); }},
    };
}

class HostileFiles : public ::testing::Test {
protected:
    testsupport::TempHome home;
};

// ---- A FIFO (or any non-regular file) in place of a state file: refused, never waited on.

TEST_F(HostileFiles, AFifoAtAnyStateFileIsRefusedWithoutWaiting) {
    for (const auto& reader : readers(home)) {
        SCOPED_TRACE(reader.name);
        fs::create_directories(reader.file.parent_path());
        if (reader.file.parent_path().filename() == "credentials") ::chmod(reader.file.parent_path().c_str(), 0700);
        ASSERT_EQ(::mkfifo(reader.file.c_str(), 0600), 0);
        EXPECT_EQ(in_child(reader.refused), 0) << "the read must fail at once (-1: it hung on the FIFO)";
        fs::remove(reader.file);
    }
}

TEST_F(HostileFiles, TheNativeCatalogCacheIsNeverWaitedOn) {
    const fs::path cache = home.state_dir() / "native-model-catalogs";
    fs::create_directories(cache);
    const fs::path app = home.home() / "Codex.app";
    write_file(app / "Contents" / "Resources" / "codex", "#!/bin/sh\nexit 1\n");
    ::chmod((app / "Contents" / "Resources" / "codex").c_str(), 0755);
    auto hash = native_catalog::binary_hash(app / "Contents" / "Resources" / "codex");
    ASSERT_TRUE(hash);
    ASSERT_EQ(::mkfifo((cache / (*hash + ".json")).c_str(), 0600), 0);
    EXPECT_EQ(in_child([&] {
                  (void)native_catalog::select_for_app(app, cache);
                  return true;
              }),
              0)
        << "the selection falls back instead of hanging on the cache";
}

// ---- Huge files: refused from their size before a byte is read.

TEST_F(HostileFiles, FilesFarBeyondAnyRealSizeAreRefusedUnread) {
    for (const auto& reader : readers(home)) {
        if (reader.name.starts_with("tessalo.log")) continue;  // appended to, never read whole
        SCOPED_TRACE(reader.name);
        fs::create_directories(reader.file.parent_path());
        ::chmod(reader.file.parent_path().c_str(), 0700);
        {
            // A sparse 1 GiB file: costs no disk, but reading it whole would cost 1 GiB of memory.
            tessalo::UniqueFd fd(::open(reader.file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
            ASSERT_GE(fd.get(), 0);
            ASSERT_EQ(::ftruncate(fd.get(), off_t{1} << 30), 0);
        }
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(in_child(reader.refused, 20), 0) << "refused by its size";
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "without reading it";
        fs::remove(reader.file);
    }
}

// ---- Files of another user: settings.json, the connection record and the credentials.

TEST_F(HostileFiles, FilesOfAnotherUserAreNotTrusted) {
    const uid_t other = 4242;
    struct Case {
        std::string name;
        fs::path file;
        std::string bytes;
        std::function<std::optional<std::string>()> read;  ///< the error's text, none on success
    };
    const fs::path state = home.state_dir();
    const std::vector<Case> cases = {
        {"settings.json", state / "settings.json", R"({"codexAppPath":"/Users/other/Evil.app"})",
         []() -> std::optional<std::string> {
             auto r = settings_store::SettingsStore::default_store().load();
             return r ? std::nullopt : std::optional(r.error().full());
         }},
        {"pellory-connection.json", state / "pellory-connection.json", "{}",
         []() -> std::optional<std::string> {
             auto r = connection_record::load_pellory_connection_metadata();
             return r ? std::nullopt : std::optional(r.error().full());
         }},
        {"session credential",
         credentials::credential_path(state / "credentials", credentials::session_key),
         R"({"accessToken":"t","account":{"id":"a"}})",
         []() -> std::optional<std::string> {
             auto r = credentials::load_secret_at(credentials::session_key);
             return r ? std::nullopt : std::optional(r.error().full());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(c.file, c.bytes);
        ::chmod(c.file.parent_path().c_str(), 0700);
        ::chmod(c.file.c_str(), 0600);
        ASSERT_EQ(::chown(c.file.c_str(), other, other), 0) << "tests run as root";
        auto error = c.read();
        ASSERT_TRUE(error) << "another user's file is refused";
    }
    auto settings = settings_store::SettingsStore::default_store().load();
    ASSERT_FALSE(settings);
    EXPECT_NE(settings.error().full().find("不属于当前用户"), std::string::npos) << settings.error().full();
}

// ---- Umask 000: the state folder and its files stay private.

TEST_F(HostileFiles, AWideOpenUmaskStillGivesAPrivateStateFolder) {
    const mode_t old = ::umask(0);
    auto logged = diagnostic_log::append_diagnostic_log("probe", json::Value::object());
    auto saved = settings_store::SettingsStore::default_store().save(settings::BackendSettings::defaults());
    connection_record::PelloryConnectionMetadata record{"acct", "https://x/api/v1", "m", {"m"}, "free", "id"};
    auto recorded = connection_record::save_pellory_connection_metadata(record);
    auto id = credentials::load_or_create_installation_id(home.state_dir() / "assistant-installation-id");
    ::umask(old);
    ASSERT_TRUE(logged);
    ASSERT_TRUE(saved);
    ASSERT_TRUE(recorded);
    ASSERT_TRUE(id);
    EXPECT_EQ(mode_of(home.state_dir()), 0700u);
    for (const auto* name : {"tessalo.log", "settings.json", "pellory-connection.json", "assistant-installation-id"})
        EXPECT_EQ(mode_of(home.state_dir() / name), 0600u) << name;
}

TEST_F(HostileFiles, TheLogTakesPrivateModeEvenWhenItExistedWider) {
    write_file(home.state_dir() / "tessalo.log", "");
    ::chmod((home.state_dir() / "tessalo.log").c_str(), 0666);
    ASSERT_TRUE(diagnostic_log::append_diagnostic_log("probe", json::Value::object()));
    EXPECT_EQ(mode_of(home.state_dir() / "tessalo.log"), 0600u);
}

// ---- Links planted where the manager creates files: never followed.

TEST_F(HostileFiles, LinksPlantedWhereFilesAreCreatedAreNeverFollowed) {
    const fs::path victim = home.home() / "victim";
    const fs::path victim_dir = home.home() / "victim-dir";
    fs::create_directories(victim_dir);
    write_file(victim, "keep");
    const fs::path state = home.state_dir();
    fs::create_directories(state);

    // The connection record's temporary names, old and new style.
    for (const auto& name : {std::string("pellory-connection.json.tmp"),
                             "pellory-connection.json.tmp-" + std::to_string(::getpid())})
        fs::create_symlink(victim, state / name);
    connection_record::PelloryConnectionMetadata record{"acct", "https://x/api/v1", "m", {"m"}, "free", "id"};
    EXPECT_TRUE(connection_record::save_pellory_connection_metadata(record));
    EXPECT_EQ(read_file(victim), "keep") << "the provision never writes through a planted link";

    // The log.
    fs::create_symlink(victim, state / "tessalo.log");
    EXPECT_FALSE(diagnostic_log::append_diagnostic_log("probe", json::Value::object()));
    EXPECT_EQ(read_file(victim), "keep") << "log lines never land in a link's target";

    // The Codex home's backups folder.
    const fs::path codex = home.codex_home();
    fs::create_directories(codex);
    fs::create_symlink(victim_dir, codex / "backups");
    write_file(codex / "auth.json", R"({"tokens":{"refresh_token":"user-token"}})");
    auto backup = relay_config::create_live_backup(codex, std::string("model = \"a\"\n"),
                                                   std::string(R"({"tokens":{"refresh_token":"user-token"}})"));
    EXPECT_FALSE(backup) << "a linked backups folder is refused";
    EXPECT_TRUE(fs::is_empty(victim_dir)) << "no copy of auth.json leaves the Codex home";
    EXPECT_FALSE(relay_config::write_codex_live_atomic(codex, "model = \"b\"\n", std::string_view("{}")));
    EXPECT_TRUE(fs::is_empty(victim_dir));
}

// ---- settings.json that does not parse: kept before a save replaces it.

TEST_F(HostileFiles, ASettingsFileThatDoesNotParseIsKeptBeforeASave) {
    const fs::path file = home.state_dir() / "settings.json";
    const std::string broken = R"({"relayProfiles":[{"name":"mine","apiKey":"sk-relay-keep-me"}],)";  // cut short
    write_file(file, broken);
    ::chmod(home.state_dir().c_str(), 0700);
    ::chmod(file.c_str(), 0644);
    auto store = settings_store::SettingsStore::default_store();
    auto loaded = store.load();
    ASSERT_TRUE(loaded) << "a file that does not parse loads as the defaults";
    EXPECT_EQ(read_file(file), broken) << "a load never writes";

    ASSERT_TRUE(store.save(*loaded));
    std::vector<fs::path> kept;
    for (const auto& e : fs::directory_iterator(home.state_dir()))
        if (e.path().filename().string().starts_with("settings.json.broken-")) {
            kept.push_back(e.path());
        }
    ASSERT_EQ(kept.size(), 1u) << "the unparsable file is kept beside the new one";
    EXPECT_EQ(read_file(kept[0]), broken) << "nothing the user wrote is lost";
    EXPECT_EQ(mode_of(kept[0]), 0600u);
    EXPECT_NE(read_file(file), broken);
    EXPECT_NE(read_file(home.state_dir() / "tessalo.log").find(R"("event":"settings.broken_kept")"), std::string::npos);

    // A file that parses is replaced without a copy.
    ASSERT_TRUE(store.save(*loaded));
    std::size_t copies = 0;
    for (const auto& e : fs::directory_iterator(home.state_dir()))
        copies += e.path().filename().string().starts_with("settings.json.broken-");
    EXPECT_EQ(copies, 1u);
}

// ---- Backups of the live files: whole or absent, whatever step a kill hits.

TEST_F(HostileFiles, AKilledBackupLeavesNoIncompleteBackupFolder) {
    const fs::path codex = home.codex_home();
    const std::string config = "model = \"mine\"\n" + std::string(5000, '#') + "\n";
    const std::string auth = R"({"tokens":{"refresh_token":"user-token"}})";
    for (int kill_at = 0;; ++kill_at) {
        SCOPED_TRACE(kill_at);
        const int code =
            killed_at_write_step(kill_at, [&] { return relay_config::create_live_backup(codex, config, auth).has_value(); });
        for (const auto& e : fs::directory_iterator(codex / "backups")) {
            const auto name = e.path().filename().string();
            if (!name.starts_with("tessalo-live-")) continue;
            EXPECT_EQ(read_file(e.path() / "config.toml"), config) << name;
            EXPECT_EQ(read_file(e.path() / "auth.json"), auth) << name;
        }
        if (code >= 0) {
            EXPECT_EQ(code, 0);
            break;
        }
        ASSERT_LT(kill_at, 50);
    }
}

// ---- Launches killed at each write leave no secret after the next sign-out.

/// Every file under `root` (links not followed) whose bytes contain `secret`.
std::vector<fs::path> files_holding(const fs::path& root, const std::string& secret) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end; !ec && it != end;
         it.increment(ec)) {
        if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
        if (read_file(it->path()).find(secret) != std::string::npos) out.push_back(it->path());
    }
    return out;
}

TEST_F(HostileFiles, ALaunchKilledAtEachWriteLeavesNoSecretAfterTheNextSignOut) {
    const std::string key = "sk-pellory-secret-000000000001";
    const std::string user_token = "user-chatgpt-refresh-token";
    const fs::path codex = home.codex_home();
    json::Value catalog = native_catalog::embedded_catalog();
    std::vector<std::string> models;
    for (const auto& m : catalog["models"]) models.push_back(m["slug"].get<std::string>());
    const std::string base = platform::Endpoints::current().approved_base_urls.front();

    for (int kill_at = 0;; ++kill_at) {
        SCOPED_TRACE(kill_at);
        fs::remove_all(codex);
        write_file(codex / "config.toml", "# mine\nmodel = \"" + models.front() + "\"\n");
        write_file(codex / "auth.json", R"({"auth_mode":"chatgpt","tokens":{"refresh_token":")" + user_token + "\"}}");
        const int code = killed_at_write_step(kill_at, [&] {
            auto load = [&]() -> tessalo::Result<cloud_connection::LoadedConnection> {
                return cloud_connection::LoadedConnection{base, key, models};
            };
            return cloud_connection::apply_with_catalog_loaded(codex, home.home(), load, "", catalog).has_value();
        });
        const bool finished = code >= 0;
        if (finished) {
            ASSERT_EQ(code, 0);
        }

        // The next sign-out: the cloud entry leaves the Codex home.
        ASSERT_TRUE(cloud_connection::clear(codex, home.home(), key));
        EXPECT_EQ(files_holding(home.home(), key), std::vector<fs::path>{}) << "no readable copy of the key remains";
        auto token_copies = files_holding(codex, user_token);
        for (const auto& p : token_copies) {
            // The user's own login stays in auth.json and in the commit's backup of it.
            const auto rel = fs::relative(p, codex).string();
            EXPECT_TRUE(rel == "auth.json" || rel.starts_with(".assistant-backup-")) << rel;
        }
        for (const auto& e : fs::directory_iterator(codex)) {
            const auto name = e.path().filename().string();
            EXPECT_FALSE(name.starts_with(".assistant-stage-") || name.starts_with(".assistant-tmp-")) << name;
        }
        if (finished) break;
        ASSERT_LT(kill_at, 100);
    }
}

TEST_F(HostileFiles, TheLaunchReadsTheConnectionOnlyUnderTheLock) {
    const fs::path codex = home.codex_home();
    fs::create_directories(codex);
    auto held = cloud_connection::lock_home(codex, home.home());
    ASSERT_TRUE(held);
    bool loaded = false;
    auto load = [&]() -> tessalo::Result<cloud_connection::LoadedConnection> {
        loaded = true;
        return tessalo::fail("unused");
    };
    auto r = cloud_connection::apply_with_catalog_loaded(codex, home.home(), load, "", native_catalog::embedded_catalog());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "配置正在被另一项操作使用，请重试");
    EXPECT_FALSE(loaded) << "the record and key are read only once the lock is ours";
}

TEST_F(HostileFiles, KilledCredentialAndRecordWritesAreRemovedAtTheNextAccountOperation) {
    const fs::path state = home.state_dir();
    fs::create_directories(state / "credentials");
    ::chmod((state / "credentials").c_str(), 0700);
    const fs::path credential_temp = state / "credentials" / ".0b7c3a4e-1111-4222-8333-944455556666.tmp";
    const fs::path record_temp = state / ("pellory-connection.json.tmp-" + std::to_string(::getpid()));
    write_file(credential_temp, "sk-left-by-a-kill");
    write_file(record_temp, "{}");
    write_file(state / "credentials" / "keep.credential", "x");
    {
        auto guard = account_lock::lock_macos_account();
    }
    EXPECT_FALSE(fs::exists(credential_temp));
    EXPECT_FALSE(fs::exists(record_temp));
    EXPECT_TRUE(fs::exists(state / "credentials" / "keep.credential")) << "only temporary files go";
}

}  // namespace
