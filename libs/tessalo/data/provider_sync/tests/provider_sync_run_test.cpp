// Whole provider sync runs on real Codex homes: the fixture home against its expected tree,
// the lock, the rollback after a database failure, backup pruning, and appenders in other
// processes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "tessalo/base/fd.hpp"
#include "tessalo/base/file_lock.hpp"
#include "tessalo/platform/clock.hpp"
#include "tessalo/data/provider_sync/provider_sync_detail.hpp"
#include "tessalo/data/provider_sync/provider_sync.hpp"
#include "support/sqlite_fixture.hpp"
#include "support/temp_home.hpp"
#include "support/write_fault.hpp"

namespace fs = std::filesystem;
using provider_sync::ProviderSyncStatus;
using testsupport::read_file;
using testsupport::write_file;

namespace {

// 2026-01-01T00:00:00.120Z, local time UTC+8: backup folder "20260101080000".
constexpr std::int64_t FIXED_MS = 1767225600120;

fs::path fixture_dir() { return fs::path(TESSALO_SOURCE_DIR) / "libs/tessalo/data/provider_sync/tests/fixture"; }

class FixedClock {
public:
    explicit FixedClock(std::int64_t ms = FIXED_MS) { platform::Clock::set_override(platform::Clock::Fixed{ms, 8 * 3600}); }
    ~FixedClock() { platform::Clock::set_override(std::nullopt); }
};

/// Builds every "<name>.sql" below `root` into the database "<name>".
void build_databases(const fs::path& root) {
    std::vector<fs::path> scripts;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file() && e.path().extension() == ".sql") scripts.push_back(e.path());
    }
    for (const auto& script : scripts) {
        testsupport::sqlite_exec(fs::path(script).replace_extension(), read_file(script));
        fs::remove(script);
    }
}

/// A copy of the fixture home at `<dir>/.codex`, rollout times fixed.
fs::path make_fixture_home(const fs::path& dir) {
    const fs::path home = dir / ".codex";
    fs::copy(fixture_dir() / "home", home, fs::copy_options::recursive);
    build_databases(home);
    for (const auto& e : fs::recursive_directory_iterator(home)) {
        if (e.is_regular_file() && e.path().filename().string().starts_with("rollout-")) {
            fs::last_write_time(e.path(), fs::file_time_type(std::chrono::seconds(1700000000)));
        }
    }
    return home;
}

std::string dump_database(const fs::path& db) {
    std::string out;
    for (const auto& row : testsupport::sqlite_rows(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
        out += "table " + row + "\n";
        for (const auto& line : testsupport::sqlite_rows(db, "SELECT * FROM \"" + row + "\" ORDER BY rowid")) out += line + "\n";
    }
    return out;
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

/// Databases become their dumps; the home path in backup JSON becomes "{HOME}".
void normalise_tree(const fs::path& root, const fs::path& home) {
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        const fs::path p = e.path();
        const std::string ext = p.extension().string();
        if (ext == ".db" || ext == ".sqlite") {
            const std::string dump = dump_database(p);
            fs::remove(p);
            write_file(p, dump);
        } else if (p.filename() == "metadata.json" || p.filename() == "session-meta-backup.json") {
            std::string text = read_file(p);
            replace_all(text, home.string(), "{HOME}");
            write_file(p, text);
        }
    }
}

std::map<fs::path, std::string> rollout_bytes(const fs::path& home) {
    std::map<fs::path, std::string> out;
    for (const char* dir : {"sessions", "archived_sessions"}) {
        if (!fs::exists(home / dir)) continue;
        for (const auto& e : fs::recursive_directory_iterator(home / dir)) {
            if (e.is_regular_file()) out[e.path()] = read_file(e.path());
        }
    }
    return out;
}

std::map<fs::path, fs::file_time_type> rollout_times(const fs::path& home) {
    std::map<fs::path, fs::file_time_type> out;
    for (const auto& [p, bytes] : rollout_bytes(home)) out[p] = fs::last_write_time(p);
    return out;
}

std::string session_meta(const std::string& id, const std::string& provider) {
    return R"({"type":"session_meta","payload":{"id":")" + id + R"(","cwd":"/w/)" + id + R"(","model_provider":")" +
           provider + "\"}}\n";
}

const fs::path AAAA = "sessions/2026/01/01/rollout-2026-01-01T10-00-00-aaaa.jsonl";
const fs::path BBBB = "sessions/2026/01/02/rollout-2026-01-02T09-00-00-bbbb.jsonl";

}  // namespace

// ---- The fixture home --------------------------------------------------------------------

TEST(ProviderSyncRun, FixtureHomeMatchesExpectedTreeAndSecondRunIsUpToDate) {
    FixedClock clock;
    testsupport::TempDir dir;
    const fs::path home = make_fixture_home(dir.path());

    const auto first = provider_sync::run_provider_sync_with_target(home, std::nullopt);
    EXPECT_EQ(first.sync_message, "Provider sync complete");
    ASSERT_EQ(first.sync_status, ProviderSyncStatus::synced);
    EXPECT_EQ(first.target_provider, "pellory") << "no target given: the provider of config.toml";
    ASSERT_TRUE(first.backup_dir);
    EXPECT_EQ(*first.backup_dir, home / "backups_state/provider-sync/20260101080000");
    EXPECT_EQ(first.changed_session_files, 2u) << "aaaa and bbbb; cccc already names the target";
    EXPECT_TRUE(first.skipped_locked_rollout_files.empty());
    EXPECT_EQ(first.sqlite_provider_rows_updated, 3u) << "aaaa, bbbb and state_5's zzzz";
    EXPECT_EQ(first.sqlite_user_event_rows_updated, 2u) << "aaaa (user_message) and cccc (user_input, not rewritten)";
    EXPECT_EQ(first.sqlite_cwd_rows_updated, 2u) << "aaaa and bbbb; cccc is projectless";
    EXPECT_EQ(first.sqlite_rows_updated, 7u);
    EXPECT_EQ(first.updated_workspace_roots, 2u);
    ASSERT_TRUE(first.encrypted_content_warning);
    EXPECT_EQ(*first.encrypted_content_warning,
              "检测到 2 个会话文件包含来自 (missing), relay-x 的 encrypted_content。可见会话元数据已同步到 pellory，"
              "但继续或压缩这些历史可能出现 invalid_encrypted_content；需要可靠续聊时请切回原供应商/账号或开启新会话。");

    const auto metadata = json::parse_strict(read_file(*first.backup_dir / "metadata.json"));
    ASSERT_TRUE(metadata);
    EXPECT_EQ((*metadata)["dbFiles"], json::Value::parse(R"(["sqlite/codex-dev.db","state_5.sqlite"])"))
        << "one entry per database: the online backup folds the log in, so no -wal or -shm is listed";
    EXPECT_EQ(fs::last_write_time(home / AAAA), fs::file_time_type(std::chrono::seconds(1700000000)))
        << "a rewritten rollout keeps its modification time";
    EXPECT_FALSE(fs::exists(home / "tmp/provider-sync.lock")) << "the lock goes with the run";

    // The whole tree against the expected one.
    const fs::path actual = dir.path() / "actual";
    fs::copy(home, actual, fs::copy_options::recursive);
    normalise_tree(actual, home);
    if (std::getenv("TESSALO_UPDATE_GOLDEN")) {
        fs::remove_all(fixture_dir() / "expected");
        fs::copy(actual, fixture_dir() / "expected", fs::copy_options::recursive);
    }
    const fs::path expected = dir.path() / "expected";
    fs::copy(fixture_dir() / "expected", expected, fs::copy_options::recursive);
    fs::create_directories(expected / "tmp");  // git keeps no empty folder
    const std::string diff = "diff -r '" + expected.string() + "' '" + actual.string() + "'";
    EXPECT_EQ(std::system(diff.c_str()), 0) << "the synced home differs from the expected tree (see the diff above)";

    // A second run finds everything in place.
    const auto bytes = rollout_bytes(home);
    const auto second = provider_sync::run_provider_sync_with_target(home, "pellory");
    EXPECT_EQ(second.sync_status, ProviderSyncStatus::synced);
    EXPECT_EQ(second.sync_message, "Provider sync already up to date");
    EXPECT_FALSE(second.backup_dir);
    EXPECT_EQ(second.sqlite_rows_updated, 0u);
    EXPECT_EQ(rollout_bytes(home), bytes);
    std::size_t folders = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(home / "backups_state/provider-sync")) ++folders;
    EXPECT_EQ(folders, 1u) << "an up-to-date run makes no backup";
}

// ---- The lock ----------------------------------------------------------------------------

TEST(ProviderSyncRun, LiveLockRefusesAndTouchesNothing) {
    testsupport::TempDir dir;
    const fs::path home = make_fixture_home(dir.path());
    const fs::path lock = home / "tmp/provider-sync.lock";
    const std::string owner = R"({"pid":)" + std::to_string(::getpid()) + R"(,"startedAt":1})";
    write_file(lock / "owner.json", owner);
    const auto bytes = rollout_bytes(home);

    const auto r = provider_sync::run_provider_sync_with_target(home, "relay-x");
    EXPECT_EQ(r.sync_status, ProviderSyncStatus::skipped);
    EXPECT_EQ(r.sync_message, "Provider sync lock exists: " + lock.string());
    EXPECT_EQ(r.target_provider, "relay-x");
    EXPECT_EQ(rollout_bytes(home), bytes);
    EXPECT_FALSE(fs::exists(home / "backups_state"));
    EXPECT_EQ(read_file(lock / "owner.json"), owner) << "the other run's lock stays as it was";
    EXPECT_EQ(testsupport::sqlite_rows(home / "state_5.sqlite", "SELECT model_provider FROM threads ORDER BY id"),
              (std::vector<std::string>{"pellory", "openai"}));
}

TEST(ProviderSyncRun, LockCases) {
    struct Case {
        const char* name;
        bool write_owner;
        bool dead_owner;
        const char* owner_text;  // used when not null instead of a pid
        bool proceeds;
        std::int64_t age_ms = 0;  // how far the clock runs ahead of the folder's change time
        bool live_owner = false;
    };
    const Case cases[] = {
        {"owner process gone: stale, taken over", true, true, nullptr, true},
        {"no owner.json yet: its owner may be writing it", false, false, nullptr, false},
        {"owner.json not JSON: held", true, false, "{\"pid\":", false},
        {"no owner.json for 59 s: still held", false, false, nullptr, false, 59 * 1000},
        {"no owner.json for 61 s: its maker was killed, taken over", false, false, nullptr, true, 61 * 1000},
        {"two days without owner.json: taken over", false, false, nullptr, true, 2 * 86400 * 1000},
        {"unreadable owner for 61 s: taken over", true, false, "{\"pid\":", true, 61 * 1000},
        {"live owner for two days: still held", true, false, nullptr, false, 2 * 86400 * 1000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const fs::path home = make_fixture_home(dir.path());
        const fs::path lock = home / "tmp/provider-sync.lock";
        fs::create_directories(lock);
        std::optional<FixedClock> clock;
        if (c.age_ms > 0) clock.emplace(platform::Clock::now_ms() + c.age_ms);
        if (c.live_owner) {
            write_file(lock / "owner.json", R"({"pid":)" + std::to_string(::getpid()) + R"(,"startedAt":1})");
        } else if (c.write_owner) {
            std::string text;
            if (c.owner_text) {
                text = c.owner_text;
            } else {
                const pid_t child = ::fork();
                if (child == 0) ::_exit(0);
                ::waitpid(child, nullptr, 0);
                text = R"({"pid":)" + std::to_string(child) + R"(,"startedAt":1})";
            }
            write_file(lock / "owner.json", text);
        }
        const auto r = provider_sync::run_provider_sync_with_target(home, "relay-x");
        if (c.proceeds) {
            EXPECT_EQ(r.sync_status, ProviderSyncStatus::synced) << r.sync_message;
            EXPECT_FALSE(fs::exists(lock));
            EXPECT_TRUE(fs::is_empty(home / "tmp")) << "nothing of the stale lock is left beside it";
        } else {
            EXPECT_EQ(r.sync_status, ProviderSyncStatus::skipped);
            EXPECT_EQ(r.sync_message, "Provider sync lock exists: " + lock.string());
            EXPECT_TRUE(fs::exists(lock));
        }
    }
}

// ---- Rollout files a running session writes -------------------------------------------

TEST(ProviderSyncRun, RolloutHeldOpenForWritingIsLeftUntilItIsClosed) {
    // A running Codex session: its rollout open for appending until the turn ends. The
    // look at /proc covers this process too, so a descriptor here stands for Codex's. It is
    // opened before the run, or during it after the run's first walk over all descriptors
    // (only the folder watch tells of that one).
    for (const bool during : {false, true}) {
        SCOPED_TRACE(during ? "opened during the run" : "opened before the run");
        testsupport::TempDir dir;
        const fs::path home = make_fixture_home(dir.path());
        tessalo::UniqueFd codex(-1);
        auto open_it = [&] { codex = tessalo::UniqueFd(::open((home / AAAA).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC)); };
        provider_sync::RunHooks hooks;
        if (during) {
            hooks.after_stream = [&](const fs::path& p) {
                if (p == home / AAAA) open_it();
            };
        } else {
            open_it();
            ASSERT_GE(codex.get(), 0);
        }
        const std::string before = read_file(home / AAAA);
        struct stat held {};
        ASSERT_EQ(::stat((home / AAAA).c_str(), &held), 0);

        const auto first = provider_sync::run_provider_sync_with_target(home, "relay-x", hooks);
        ASSERT_EQ(first.sync_status, ProviderSyncStatus::synced) << first.sync_message;
        ASSERT_GE(codex.get(), 0);
        EXPECT_EQ(first.skipped_locked_rollout_files, std::vector<fs::path>{home / AAAA});
        EXPECT_EQ(first.changed_session_files, 2u) << "bbbb and cccc are replaced as usual";
        struct stat now {};
        ASSERT_EQ(::stat((home / AAAA).c_str(), &now), 0);
        EXPECT_EQ(now.st_ino, held.st_ino) << "the file Codex writes is still the one at its path";
        EXPECT_EQ(read_file(home / AAAA), before);
        EXPECT_EQ(testsupport::sqlite_rows(home / "sqlite/codex-dev.db", "SELECT model_provider FROM threads WHERE id = 'aaaa'"),
                  std::vector<std::string>{"relay-x"}) << "the skipped file's thread is re-labelled in the databases all the same";

        // The turn's answer arrives after the sync, then Codex closes the file.
        const std::string answer = R"({"type":"response_item","payload":{"type":"message","role":"assistant","content":[]}})" "\n";
        ASSERT_EQ(::write(codex.get(), answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
        codex.reset();

        const auto second = provider_sync::run_provider_sync_with_target(home, "relay-x");
        ASSERT_EQ(second.sync_status, ProviderSyncStatus::synced) << second.sync_message;
        EXPECT_TRUE(second.skipped_locked_rollout_files.empty());
        EXPECT_EQ(second.changed_session_files, 1u) << "the closed file is re-labelled by the next run";
        const std::string after = read_file(home / AAAA);
        EXPECT_TRUE(after.ends_with(answer)) << "the answer written after the first run is kept";
        EXPECT_NE(after.find(R"("model_provider":"relay-x")"), std::string::npos);
        EXPECT_EQ(after.find(R"("model_provider":"openai")"), std::string::npos);
    }
}

// ---- Kills and leftovers ------------------------------------------------------------------

namespace {

/// The rollout files by path below the home (partial files left out) and every database's
/// threads, as text: what a finished sync must agree on.
std::map<std::string, std::string> synced_state(const fs::path& home) {
    std::map<std::string, std::string> out;
    for (const auto& [p, bytes] : rollout_bytes(home)) {
        if (p.filename().string().starts_with("rollout-")) out[fs::relative(p, home).string()] = bytes;
    }
    for (const auto& db : {home / "state_5.sqlite", home / "sqlite/codex-dev.db"}) {
        if (!fs::exists(db)) continue;
        std::string rows;
        for (const auto& row : testsupport::sqlite_rows(db, "SELECT * FROM threads ORDER BY id")) rows += row + "\n";
        out[fs::relative(db, home).string()] = rows;
    }
    return out;
}

/// The backup folders of the home, each with whether it is whole (its metadata.json names
/// this system) and whether anything half-written lies in it.
struct BackupFolder {
    bool whole = false;
    bool partial_inside = false;
};
std::map<std::string, BackupFolder> backup_folders(const fs::path& home) {
    std::map<std::string, BackupFolder> out;
    const fs::path root = home / "backups_state/provider-sync";
    if (!fs::exists(root)) return out;
    for (const auto& e : fs::directory_iterator(root)) {
        BackupFolder folder;
        const auto metadata = fs::exists(e.path() / "metadata.json") ? json::parse_strict(read_file(e.path() / "metadata.json"))
                                                                     : tessalo::Result<json::Value>(tessalo::fail("none"));
        folder.whole = metadata && (*metadata)["managedBy"] == "Tessalo provider sync";
        for (const auto& inner : fs::recursive_directory_iterator(e.path())) {
            const std::string name = inner.path().filename().string();
            if (name.starts_with(".tessalo-partial-") || name.ends_with(".tmp")) folder.partial_inside = true;
        }
        out[e.path().filename().string()] = folder;
    }
    return out;
}

}  // namespace

TEST(ProviderSyncRun, KilledAtEachWriteStepThenRunAgain) {
    testsupport::TempDir reference_dir;
    const fs::path reference_home = make_fixture_home(reference_dir.path());
    ASSERT_EQ(provider_sync::run_provider_sync_with_target(reference_home, "relay-x").sync_status, ProviderSyncStatus::synced);
    const auto expected = synced_state(reference_home);

    int steps = 0;
    for (int kill_at = 0;; ++kill_at) {
        SCOPED_TRACE("killed at write step " + std::to_string(kill_at));
        testsupport::TempDir dir;
        const fs::path home = make_fixture_home(dir.path());
        const int code = testsupport::killed_at_write_step(kill_at, [&] {
            return provider_sync::run_provider_sync_with_target(home, "relay-x").sync_status == ProviderSyncStatus::synced;
        });
        if (code != -1) {
            EXPECT_EQ(code, 0) << "the sync ends well when no kill comes";
            steps = kill_at;
            break;
        }
        const auto killed_backups = backup_folders(home);
        const auto again = provider_sync::run_provider_sync_with_target(home, "relay-x");
        EXPECT_EQ(again.sync_status, ProviderSyncStatus::synced) << again.sync_message;
        EXPECT_EQ(synced_state(home), expected) << "every rollout synced, no line lost or doubled, the databases agreeing";
        for (const auto& [p, bytes] : rollout_bytes(home)) {
            EXPECT_FALSE(p.filename().string().starts_with(".tessalo-partial-")) << p << ": the re-run removes the killed run's partial file";
        }
        // One whole backup per run that got as far as its metadata, and no half one. (A run
        // killed after its last change leaves the re-run nothing to do, and no backup.)
        std::set<std::string> expected_folders;
        if (again.backup_dir) expected_folders.insert(again.backup_dir->filename().string());
        for (const auto& [name, folder] : killed_backups) {
            if (folder.whole) expected_folders.insert(name);
        }
        const auto after = backup_folders(home);
        std::set<std::string> left;
        for (const auto& [name, folder] : after) {
            left.insert(name);
            EXPECT_TRUE(folder.whole) << name << ": a backup without its metadata is gone";
            EXPECT_FALSE(folder.partial_inside) << name << ": nothing half-written stays in a backup";
        }
        EXPECT_EQ(left, expected_folders) << "the killed run's half backup is removed, a whole one stays";
        ASSERT_LT(kill_at, 200) << "a sync of the fixture has far fewer write steps";
    }
    EXPECT_GE(steps, 10) << "the backup, every rollout's rewrite steps and the database commit are all write steps";
}

TEST(ProviderSyncRun, HalfBackupsGoOnceTheirRunIsGone) {
    testsupport::TempDir dir;
    const fs::path home = make_fixture_home(dir.path());
    const fs::path root = home / "backups_state/provider-sync";
    const struct {
        const char* name;
        const char* metadata;  // none: no metadata.json
        bool held;             // a live run holds the folder's lock
        bool removed;
        std::vector<const char*> more;  // further entries, besides a run's config copy, database copy and partial file
    } cases[] = {
        {"20250101000000", nullptr, false, true, {}},
        {"20250101000000-12", nullptr, false, true, {}},
        {"20250102000000", nullptr, true, false, {}},
        {"20250103000000", R"({"managedBy":"someone else"})", false, false, {}},
        {"20250104000000", "{not json", false, false, {}},
        {"20250105000000-x", nullptr, false, false, {}},
        {"2025010600000", nullptr, false, false, {}},
        {"keep-me", nullptr, false, false, {}},
        // Everything a run writes before its metadata, some of it half written.
        {"20250108000000", nullptr, false, true,
         {".codex-global-state.json", ".codex-global-state.json.bak", "db/sqlite/codex-dev.db",
          "db/sqlite/codex-dev.db-journal", "session-meta-backup.json", ".metadata.json.0123456789ab.tmp"}},
        // The user's own file in a folder of a backup's name: not a half backup.
        {"99991231235958", nullptr, false, false, {"keep.txt"}},
        {"20250109000000", nullptr, false, false, {"db/notes.txt"}},
        {"20250110000000", nullptr, false, false, {"rollout-originals/x.jsonl"}},
    };
    std::vector<tessalo::FileLock> locks;
    for (const auto& c : cases) {
        write_file(root / c.name / "config.toml", "model = \"x\"\n");
        write_file(root / c.name / "db/state_5.sqlite", "a database copy");
        write_file(root / c.name / ".tessalo-partial-4242-0", "");
        for (const char* more : c.more) write_file(root / c.name / more, "x");
        if (c.metadata) write_file(root / c.name / "metadata.json", c.metadata);
        if (c.held) {
            auto lock = tessalo::FileLock::try_take(
                tessalo::UniqueFd(::open((root / c.name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
            ASSERT_TRUE(lock);
            locks.push_back(std::move(*lock));
        }
    }
    fs::create_directories(dir.path() / "elsewhere");
    write_file(dir.path() / "elsewhere/precious", "x");
    fs::create_directory_symlink(dir.path() / "elsewhere", root / "20250107000000");

    const auto r = provider_sync::run_provider_sync_with_target(home, "relay-x");
    ASSERT_EQ(r.sync_status, ProviderSyncStatus::synced) << r.sync_message;
    for (const auto& c : cases) {
        EXPECT_EQ(!fs::exists(root / c.name), c.removed)
            << c.name << ": only a backup folder without metadata holding only what a run writes, once no live run holds its lock";
    }
    EXPECT_TRUE(fs::is_symlink(root / "20250107000000")) << "a link of a backup's name is not a backup";
    EXPECT_TRUE(fs::exists(dir.path() / "elsewhere/precious"));
    ASSERT_TRUE(r.backup_dir);
    EXPECT_TRUE(fs::exists(*r.backup_dir / "metadata.json"));

    // Once the holder is gone, the next run takes its folder too, even one with nothing to do.
    locks.clear();
    const auto next = provider_sync::run_provider_sync_with_target(home, "relay-x");
    EXPECT_EQ(next.sync_message, "Provider sync already up to date");
    EXPECT_FALSE(fs::exists(root / "20250102000000"));
    EXPECT_TRUE(fs::exists(*r.backup_dir / "metadata.json"));
}

TEST(ProviderSyncRun, PartialFilesOfAKilledRunGoAtOnce) {
    testsupport::TempDir dir;
    const fs::path home = make_fixture_home(dir.path());
    const fs::path folder = home / AAAA.parent_path();
    const struct {
        const char* name;
        bool held;  // a live writer holds its lock
        bool removed;
    } cases[] = {
        {".tessalo-partial-4242-0", false, true},
        {".tessalo-partial-4242-1", true, false},
        {".other-partial-4242-2", false, false},
    };
    std::vector<tessalo::FileLock> locks;
    for (const auto& c : cases) {
        write_file(folder / c.name, "half a rollout");
        if (c.held) {
            auto lock = tessalo::FileLock::try_take(tessalo::UniqueFd(::open((folder / c.name).c_str(), O_RDONLY | O_CLOEXEC)));
            ASSERT_TRUE(lock);
            locks.push_back(std::move(*lock));
        }
    }
    fs::create_symlink(home / "config.toml", folder / ".tessalo-partial-4242-3");

    const auto r = provider_sync::run_provider_sync_with_target(home, "relay-x");
    ASSERT_EQ(r.sync_status, ProviderSyncStatus::synced) << r.sync_message;
    for (const auto& c : cases) {
        EXPECT_EQ(!fs::exists(folder / c.name), c.removed)
            << c.name << ": only the manager's own partial files, as soon as no live writer holds their lock";
    }
    EXPECT_TRUE(fs::is_symlink(folder / ".tessalo-partial-4242-3")) << "a link of that name is not a partial file of ours";
    EXPECT_TRUE(fs::exists(home / "config.toml"));
}

// ---- Rollback ----------------------------------------------------------------------------

TEST(ProviderSyncRun, DatabaseFailureAfterTheFileWritesRestoresEveryRollout) {
    testsupport::TempDir dir;
    const fs::path home = make_fixture_home(dir.path());
    // The second database refuses the update, after the first one committed.
    testsupport::sqlite_exec(home / "state_5.sqlite",
                             "CREATE TRIGGER refuse BEFORE UPDATE ON threads BEGIN SELECT RAISE(ABORT, 'refused by trigger'); END;");
    const auto bytes = rollout_bytes(home);
    const auto times = rollout_times(home);

    const auto r = provider_sync::run_provider_sync_with_target(home, "relay-y");
    EXPECT_EQ(r.sync_status, ProviderSyncStatus::skipped);
    EXPECT_EQ(r.sync_message, "Provider sync skipped: refused by trigger");
    ASSERT_TRUE(r.backup_dir) << "the answer names the backup of a run that changed something";
    EXPECT_EQ(rollout_bytes(home), bytes) << "every rewritten rollout is back byte for byte";
    EXPECT_EQ(rollout_times(home), times) << "and with its modification time";
    EXPECT_FALSE(fs::exists(*r.backup_dir / std::string(provider_sync::detail::ORIGINALS_DIR)))
        << "restored originals are not kept twice";
    EXPECT_TRUE(fs::exists(*r.backup_dir / "metadata.json"));
    EXPECT_EQ(testsupport::sqlite_rows(home / "state_5.sqlite", "SELECT model_provider FROM threads ORDER BY id"),
              (std::vector<std::string>{"pellory", "openai"}))
        << "the refused transaction rolled back";
    EXPECT_FALSE(fs::exists(home / "tmp/provider-sync.lock"));
}

TEST(ProviderSyncRun, DatabaseBackupIsOneFileWithItsLogFoldedIn) {
    testsupport::TempDir dir;
    const fs::path home = dir.path() / ".codex";
    write_file(home / "sessions/rollout-w.jsonl", session_meta("w", "openai"));
    const fs::path db_path = home / "sqlite/codex-dev.db";
    testsupport::sqlite_exec(db_path, "PRAGMA journal_mode=WAL; CREATE TABLE threads(id TEXT, model_provider TEXT);");
    // Codex keeps its connection open: the newest rows live only in the write-ahead log.
    sqlite3* codex = nullptr;
    ASSERT_EQ(sqlite3_open(db_path.c_str(), &codex), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(codex, "PRAGMA wal_autocheckpoint=0; INSERT INTO threads VALUES('w','openai');", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    ASSERT_TRUE(fs::exists(db_path.string() + "-wal"));

    const auto r = provider_sync::run_provider_sync_with_target(home, "pellory");
    sqlite3_close(codex);
    ASSERT_EQ(r.sync_status, ProviderSyncStatus::synced) << r.sync_message;
    EXPECT_EQ(r.sqlite_provider_rows_updated, 1u);
    const fs::path copy = *r.backup_dir / "db/sqlite/codex-dev.db";
    EXPECT_EQ(testsupport::sqlite_rows(copy, "SELECT id, model_provider FROM threads"), std::vector<std::string>{"w|openai"})
        << "the copy holds the rows that were only in the log, as they were before the run";
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(copy.parent_path())) names.insert(e.path().filename().string());
    EXPECT_EQ(names, std::set<std::string>{"codex-dev.db"});
    const auto metadata = json::parse_strict(read_file(*r.backup_dir / "metadata.json"));
    ASSERT_TRUE(metadata);
    EXPECT_EQ((*metadata)["dbFiles"], json::Value::parse(R"(["sqlite/codex-dev.db"])"));
}

TEST(ProviderSyncRun, WriteFailureOfTheThirdFileRestoresTheFirstTwo) {
    testsupport::TempDir dir;
    const fs::path home = dir.path() / ".codex";
    for (const char* id : {"a", "b", "c"}) {
        write_file(home / "sessions" / (std::string("rollout-") + id + ".jsonl"), session_meta(id, "openai"));
    }
    const auto bytes = rollout_bytes(home);
    provider_sync::RunHooks hooks;
    hooks.after_stream = [&](const fs::path& p) {
        if (p.filename() != "rollout-b.jsonl") return;
        // A folder where c's original is to be kept: keeping it fails (not a lock error).
        for (const auto& e : fs::directory_iterator(home / "backups_state/provider-sync")) {
            fs::create_directories(e.path() / std::string(provider_sync::detail::ORIGINALS_DIR) / "sessions/rollout-c.jsonl");
        }
    };
    const auto r = provider_sync::run_provider_sync_with_target(home, "pellory", hooks);
    EXPECT_EQ(r.sync_status, ProviderSyncStatus::skipped);
    EXPECT_TRUE(r.sync_message.starts_with("Provider sync skipped: ")) << r.sync_message;
    EXPECT_EQ(rollout_bytes(home), bytes) << "the files written before the failing one are put back";
}

// ---- Changed while read ------------------------------------------------------------------

TEST(ProviderSyncRun, FileThatChangesWhileReadIsLeftAloneAndReported) {
    testsupport::TempDir dir;
    const fs::path home = dir.path() / ".codex";
    const fs::path file = home / "sessions/rollout-x.jsonl";
    write_file(file, session_meta("x", "openai"));
    provider_sync::RunHooks hooks;
    hooks.after_stream = [&](const fs::path& p) {
        std::ofstream(p, std::ios::app) << "{\"type\":\"event_msg\",\"payload\":{}}\n";
    };
    const auto r = provider_sync::run_provider_sync_with_target(home, "pellory", hooks);
    EXPECT_EQ(r.sync_status, ProviderSyncStatus::synced) << r.sync_message;
    EXPECT_EQ(r.changed_session_files, 0u);
    EXPECT_EQ(r.skipped_locked_rollout_files, std::vector<fs::path>{file});
    EXPECT_EQ(read_file(file), session_meta("x", "openai") + "{\"type\":\"event_msg\",\"payload\":{}}\n")
        << "the file stays as the other writer left it";
    for (const auto& e : fs::directory_iterator(home / "sessions")) {
        EXPECT_EQ(e.path(), file) << "no temporary sibling is left behind";
    }
}

// ---- Pruning -----------------------------------------------------------------------------

TEST(ProviderSyncRun, PruneKeepsFiveManagedFoldersAndEveryForeignEntry) {
    FixedClock clock;
    testsupport::TempDir dir;
    const fs::path home = make_fixture_home(dir.path());
    const fs::path root = home / "backups_state/provider-sync";
    const std::string managed = R"({"managedBy":"Tessalo provider sync"})";
    for (const char* name : {"20250101000000", "20250102000000", "20250103000000", "20250104000000",
                             "20250105000000", "20250106000000", "20250106000000-1"}) {
        write_file(root / name / "metadata.json", managed);
    }
    write_file(root / "00000000000000-foreign/metadata.json", R"({"managedBy":"someone else"})");
    write_file(root / "00000000000000-broken/metadata.json", "{not json");
    fs::create_directories(root / "00000000000000-empty");
    write_file(root / "00000000000000-file", "a plain file");

    const auto r = provider_sync::run_provider_sync_with_target(home, "pellory");
    ASSERT_EQ(r.sync_status, ProviderSyncStatus::synced) << r.sync_message;
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(root)) left.insert(e.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"00000000000000-broken", "00000000000000-empty", "00000000000000-file",
                                           "00000000000000-foreign", "20250104000000", "20250105000000",
                                           "20250106000000", "20250106000000-1", "20260101080000"}))
        << "the run's own folder and the four newest stay; foreign entries are never removed";
}

// ---- Appenders in other processes --------------------------------------------------------

namespace {

/// A child process that appends numbered lines to a rollout file when told to: either
/// reopening the file for every line (as a logger that opens by name) or through one
/// descriptor opened at start (as a live Codex session).
class Appender {
public:
    Appender(const fs::path& file, std::string tag, bool keep_descriptor) : m_tag(std::move(tag)) {
        int to_child[2];
        int to_parent[2];
        if (::pipe(to_child) != 0 || ::pipe(to_parent) != 0) std::abort();
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(to_child[1]);
            ::close(to_parent[0]);
            int kept = keep_descriptor ? ::open(file.c_str(), O_WRONLY | O_APPEND) : -1;
            int next = 0;
            char count;
            while (::read(to_child[0], &count, 1) == 1) {
                for (int i = 0; i < count; ++i) {
                    const std::string line =
                        R"({"type":"event_msg","payload":{"tag":")" + m_tag + "-" + std::to_string(next++) + "\"}}\n";
                    int fd = keep_descriptor ? kept : ::open(file.c_str(), O_WRONLY | O_APPEND);
                    if (fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(3);
                    if (!keep_descriptor) ::close(fd);
                }
                if (::write(to_parent[1], "k", 1) != 1) ::_exit(4);
            }
            ::_exit(0);
        }
        ::close(to_child[0]);
        ::close(to_parent[1]);
        m_out = to_child[1];
        m_in = to_parent[0];
    }
    ~Appender() { stop(); }

    /// Has the child append `n` lines and waits until they are written.
    void append(int n) {
        const char c = static_cast<char>(n);
        ASSERT_EQ(::write(m_out, &c, 1), 1);
        char ack;
        ASSERT_EQ(::read(m_in, &ack, 1), 1);
        m_written += n;
    }
    void stop() {
        if (m_pid <= 0) return;
        ::close(m_out);
        ::close(m_in);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    /// The lines this appender wrote.
    [[nodiscard]] std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (int i = 0; i < m_written; ++i) {
            out.push_back(R"({"type":"event_msg","payload":{"tag":")" + m_tag + "-" + std::to_string(i) + "\"}}");
        }
        return out;
    }

private:
    std::string m_tag;
    pid_t m_pid = -1;
    int m_out = -1;
    int m_in = -1;
    int m_written = 0;
};

std::multiset<std::string> lines_of(const std::string& text) {
    std::multiset<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.insert(line);
    return out;
}

}  // namespace

TEST(ProviderSyncRun, AppendersInAnotherProcessNeverLoseALine) {
    for (const bool database_fails : {false, true}) {
        SCOPED_TRACE(database_fails ? "run rolled back" : "run completed");
        testsupport::TempDir dir;
        const fs::path home = dir.path() / ".codex";
        const fs::path file = home / "sessions/2026/rollout-live.jsonl";
        const fs::path other = home / "sessions/2026/rollout-other.jsonl";
        write_file(file, session_meta("live", "openai"));
        write_file(other, session_meta("other", "openai"));
        testsupport::sqlite_exec(home / "state_5.sqlite", "CREATE TABLE threads(id TEXT, model_provider TEXT);"
                                                          "INSERT INTO threads VALUES('live','openai');");
        if (database_fails) {
            testsupport::sqlite_exec(home / "state_5.sqlite",
                                     "CREATE TRIGGER refuse BEFORE UPDATE ON threads BEGIN SELECT RAISE(ABORT, 'no'); END;");
        }
        Appender reopening(file, "reopen", false);
        // A session that holds the file open from before the run makes the run leave it
        // alone; this one opens it after the last look for writers, before the rename.
        std::optional<Appender> holding;
        auto both = [&](int n) {
            reopening.append(n);
            if (holding) holding->append(n);
        };
        both(2);  // before the run
        provider_sync::RunHooks hooks;
        hooks.after_stream = [&](const fs::path& p) {
            if (p == other) both(3);  // the live file is replaced already; other writes go on
        };
        hooks.before_replace = [&](const fs::path& p) {
            if (p != file) return;
            holding.emplace(file, "hold", true);
            both(3);  // after the checks, before the rename: the old file grows
        };
        hooks.after_replace = [&](const fs::path& p) {
            if (p == file) both(3);  // the reopening appender now writes to the new file
        };
        hooks.before_database = [&] { both(3); };
        hooks.before_finish = [&] { both(3); };
        const auto r = provider_sync::run_provider_sync_with_target(home, "pellory", hooks);
        ASSERT_TRUE(holding);
        holding->stop();  // a session that went on writing after the run would reach only the old file
        reopening.append(2);  // after the run
        reopening.stop();

        const std::string text = read_file(file);
        auto lines = lines_of(text);
        const std::string first_line =
            text.substr(0, text.find('\n') + 1);
        if (database_fails) {
            EXPECT_EQ(r.sync_status, ProviderSyncStatus::skipped);
            EXPECT_EQ(first_line, session_meta("live", "openai")) << "the rollback restores the original record";
        } else {
            EXPECT_EQ(r.sync_status, ProviderSyncStatus::synced) << r.sync_message;
            EXPECT_EQ(r.changed_session_files, 2u);
            EXPECT_EQ(first_line, session_meta("live", "pellory"));
        }
        for (const auto* appender : {&reopening, &*holding}) {
            for (const auto& line : appender->lines()) {
                EXPECT_EQ(lines.count(line), 1u) << "line " << line << " must be in the file exactly once";
            }
        }
        EXPECT_EQ(lines.size(), 1 + reopening.lines().size() + holding->lines().size()) << "no torn or extra line";
        ASSERT_TRUE(r.backup_dir);
        EXPECT_FALSE(fs::exists(*r.backup_dir / std::string(provider_sync::detail::ORIGINALS_DIR)))
            << "kept originals are removed once the run has ended";
    }
}
