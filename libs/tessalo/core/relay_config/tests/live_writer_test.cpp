// The live writer: backup, auth.json before config.toml, rollback, marketplace carry-over.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <optional>
#include <set>
#include <tuple>

#include "tessalo/base/cat.hpp"
#include "tessalo/base/fd.hpp"
#include "tessalo/core/json/json.hpp"
#include "tessalo/core/plugin_marketplace/plugin_marketplace.hpp"
#include "tessalo/base/sha256.hpp"
#include "tessalo/core/relay_config/live_commit.hpp"
#include "tessalo/core/relay_config/live_writer.hpp"
#include "support/temp_home.hpp"
#include "support/write_fault.hpp"

namespace {

namespace fs = std::filesystem;
using namespace relay_config;
using testsupport::read_file;
using testsupport::write_file;

class LiveWriterTest : public ::testing::Test {
protected:
    testsupport::TempDir m_dir;
    testsupport::TempHome m_state_home;  // the manager's state folder (bases, journals) stays private
    fs::path home() const { return m_dir.path() / "codex"; }
    fs::path config() const { return home() / "config.toml"; }
    fs::path auth() const { return home() / "auth.json"; }
    static mode_t mode_of(const fs::path& p) {
        struct stat st {};
        ::stat(p.c_str(), &st);
        return st.st_mode & 0777;
    }
    void write_curated_cache(std::string_view manifest, bool with_plugins_folder = true) {
        auto root = home() / ".tmp" / "plugins-remote";
        write_file(root / ".agents" / "plugins" / "marketplace.json", manifest);
        if (with_plugins_folder) fs::create_directories(root / "plugins");
    }
};

TEST_F(LiveWriterTest, NoLiveFilesNoBackupAndTextsWrittenAsGiven) {
    auto r = write_codex_live_atomic(home(), "model = \"x\"", std::string_view("{}"));
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_EQ(*r, std::nullopt);
    EXPECT_EQ(read_file(config()), "model = \"x\"") << "blank live text: the new text byte for byte";
    EXPECT_EQ(read_file(auth()), "{}");
    EXPECT_FALSE(fs::exists(home() / "backups"));
    EXPECT_EQ(mode_of(config()), 0600u) << "the files may hold keys";
    EXPECT_EQ(mode_of(auth()), 0600u);
}

TEST_F(LiveWriterTest, BackupHoldsExactlyTheFilesThatExisted) {
    write_file(config(), "old = 1\r\n");
    auto r = write_codex_live_atomic(home(), "new = 2\n", std::nullopt);
    ASSERT_TRUE(r) << r.error().full();
    ASSERT_TRUE(r->has_value());
    fs::path backup = **r;
    EXPECT_EQ(backup.parent_path(), home() / "backups");
    EXPECT_TRUE(backup.filename().string().starts_with("tessalo-live-"));
    EXPECT_EQ(read_file(backup / "config.toml"), "old = 1\r\n");
    EXPECT_FALSE(fs::exists(backup / "auth.json"));
    EXPECT_EQ(mode_of(backup), 0700u);
    EXPECT_EQ(mode_of(backup / "config.toml"), 0600u);
    EXPECT_FALSE(fs::exists(auth())) << "no auth text given: auth.json is not touched";
}

TEST_F(LiveWriterTest, BackupsInTheSameMillisecondGetTheirOwnFolders) {
    std::set<std::string> seen;
    for (int i = 0; i < 5; ++i) {
        auto b = create_live_backup(home(), std::string("c") + std::to_string(i), std::nullopt);
        ASSERT_TRUE(b && b->has_value());
        EXPECT_TRUE(seen.insert(**b).second) << "a backup never overwrites an earlier one";
        EXPECT_EQ(read_file(fs::path(**b) / "config.toml"), "c" + std::to_string(i));
    }
    EXPECT_EQ(create_live_backup(home(), std::nullopt, std::nullopt).value(), std::optional<std::string>());
}

TEST_F(LiveWriterTest, FailedConfigReplacePutsAuthBackAndKeepsTheBackup) {
    write_file(config(), "model = \"old\"\n");
    write_file(auth(), "{\"OPENAI_API_KEY\":\"old\"}");
    // The replace of config.toml fails (the write seam fails its rename).
    testsupport::WriteFault fault(testsupport::WriteFault::fail_at(config(), tessalo::WriteStep::replace));
    auto r = write_codex_live_atomic(home(), "model = \"new\"\n", std::string_view("{\"OPENAI_API_KEY\":\"new\"}"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "写入 config.toml 失败");
    EXPECT_EQ(read_file(auth()), "{\"OPENAI_API_KEY\":\"old\"}") << "auth.json is back to its old bytes";
    EXPECT_EQ(read_file(config()), "model = \"old\"\n");
    std::vector<fs::path> backups;
    for (const auto& e : fs::directory_iterator(home() / "backups")) backups.push_back(e.path());
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_TRUE(backups[0].filename().string().starts_with("tessalo-live-"));
    EXPECT_EQ(read_file(backups[0] / "config.toml"), "model = \"old\"\n");
    EXPECT_EQ(read_file(backups[0] / "auth.json"), "{\"OPENAI_API_KEY\":\"old\"}");
}

TEST_F(LiveWriterTest, FailedConfigReplaceRemovesAnAuthFileThatDidNotExist) {
    write_file(config(), "a = 1\n");
    testsupport::WriteFault fault(testsupport::WriteFault::fail_at(config(), tessalo::WriteStep::create_temp));
    auto r = write_codex_live_atomic(home(), "a = 2\n", std::string_view("{}"));
    ASSERT_FALSE(r);
    EXPECT_FALSE(fs::exists(auth())) << "auth.json had not existed";
}

TEST_F(LiveWriterTest, ConfigTomlThatIsAFolderBlocksTheWriteBeforeAnythingIsWritten) {
    write_file(auth(), "{\"k\":1}");
    fs::create_directories(config() / "inside");
    auto r = write_codex_live_atomic(home(), "a = 2\n", std::string_view("{}"));
    ASSERT_FALSE(r);
    EXPECT_EQ(read_file(auth()), "{\"k\":1}") << "auth.json byte-identical";
    EXPECT_TRUE(fs::is_directory(config()));
}

TEST_F(LiveWriterTest, InvalidTextsAreRefusedBeforeWriting) {
    write_file(auth(), "keep");
    auto r = write_codex_live_atomic(home(), "a = \n", std::string_view("{}"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), config().string() + " 不是有效 TOML");
    EXPECT_GE(r.error().lines().size(), 2u) << "the parser's error is the cause";
    r = write_codex_live_atomic(home(), "a = 1\n", std::string_view("{nope"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), auth().string() + " 不是有效 JSON");
    EXPECT_EQ(read_file(auth()), "keep");
    EXPECT_FALSE(fs::exists(config()));

    for (std::string_view ok : {" \n\t", "", "[]", "42"}) {
        auto w = write_codex_live_atomic(home(), "a = 1\n", ok);
        ASSERT_TRUE(w) << ok << ": " << w.error().full();
        const bool blank = ok.find_first_not_of(" \n\t") == std::string_view::npos;
        EXPECT_EQ(read_file(auth()), blank ? std::string_view("{}") : ok)
            << "Codex cannot read an empty or blank auth.json; `{}` is its \"nothing here\"";
    }
}

TEST_F(LiveWriterTest, LiveMarketplacesTheNewTextLacksAreCarriedOver) {
    write_file(config(), "# mine\n[marketplaces.a]\nsource_type = \"git\"\nsource = \"https://a\"\n\n"
                         "[marketplaces.b]\nsource = \"live-b\"\n");
    auto r = write_codex_live_atomic(home(), "model = \"m\"\n\n[marketplaces.b]\nsource = \"new-b\"", std::nullopt);
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_EQ(read_file(config()), "model = \"m\"\n\n[marketplaces.b]\nsource = \"new-b\"\n\n"
                                   "# mine\n[marketplaces.a]\nsource_type = \"git\"\nsource = \"https://a\"\n")
        << "the new text's b stays, the live a comes along with its comment";

    write_file(config(), "[marketplaces]\n");
    r = write_codex_live_atomic(home(), "model = \"m\"", std::nullopt);
    ASSERT_TRUE(r);
    EXPECT_EQ(read_file(config()), "model = \"m\"\n") << "re-rendered with a final line feed, nothing copied";

    write_file(config(), "x = [\n");
    r = write_codex_live_atomic(home(), "model = \"m\"\n", std::nullopt);
    ASSERT_FALSE(r) << "a live config.toml that does not parse blocks every write";
    EXPECT_TRUE(r.error().message().starts_with("config.toml TOML 解析失败：")) << r.error().message();
}

TEST_F(LiveWriterTest, CuratedRemoteMarketplaceIsRegisteredWhenCached) {
    write_curated_cache(R"({"name":"openai-curated-remote","plugins":[{"name":"p"}]})");
    auto r = write_codex_live_atomic(home(), "model = \"m\"\n", std::nullopt);
    ASSERT_TRUE(r) << r.error().full();
    auto root = (home() / ".tmp" / "plugins-remote").string();
    EXPECT_EQ(read_file(config()), "model = \"m\"\n\n[marketplaces.openai-curated-remote]\nsource_type = \"local\"\n"
                                   "source = \"" + root + "\"\n");

    // Refreshed, not duplicated, on the next write.
    r = write_codex_live_atomic(home(), read_file(config()), std::nullopt);
    ASSERT_TRUE(r);
    EXPECT_EQ(read_file(config()).find("openai-curated-remote"), read_file(config()).rfind("openai-curated-remote"));

    // An invalid new text is refused by the marketplace step first.
    fs::remove(config());
    r = write_codex_live_atomic(home(), "a = \n", std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with("config.toml TOML parse failed: ")) << r.error().message();
}

TEST_F(LiveWriterTest, CuratedCacheThatDoesNotQualifyChangesNothing) {
    write_curated_cache(R"({"name":"openai-curated-remote","plugins":[]})");
    ASSERT_TRUE(write_codex_live_atomic(home(), "a = 1", std::nullopt));
    EXPECT_EQ(read_file(config()), "a = 1");
    fs::remove(config());
    write_curated_cache(R"({"name":"openai-curated-remote","plugins":[1]})", false);
    fs::remove_all(home() / ".tmp" / "plugins-remote" / "plugins");
    ASSERT_TRUE(write_codex_live_atomic(home(), "a = 1", std::nullopt));
    EXPECT_EQ(read_file(config()), "a = 1");
    write_curated_cache("{broken");
    auto r = write_codex_live_atomic(home(), "a = 1", std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with("failed to parse ")) << r.error().message();
}

TEST_F(LiveWriterTest, MarketplaceMergeKeepsOtherKeysAndUserChoices) {
    auto out = plugin_marketplace::merge_marketplace_configs_and_plugins_into_text(
        "marketplaces = { m = 1 }\n\n[plugins.\"a@m\"]\nenabled = false # user said no\n", {"m", "n"}, "/cache/root",
        {"a@m", "b@m"});
    ASSERT_TRUE(out) << out.error().full();
    EXPECT_EQ(*out, "[plugins.\"a@m\"]\nenabled = false # user said no\n\n[plugins.\"b@m\"]\nenabled = true\n\n"
                    "[marketplaces.m]\nsource_type = \"local\"\nsource = \"/cache/root\"\n\n"
                    "[marketplaces.n]\nsource_type = \"local\"\nsource = \"/cache/root\"\n")
        << "an inline marketplaces is replaced; an existing boolean enabled is left alone";
}

TEST_F(LiveWriterTest, RestoreOptionalFile) {
    write_file(config(), "x");
    ASSERT_TRUE(restore_optional_file(config(), std::string("y")));
    EXPECT_EQ(read_file(config()), "y");
    ASSERT_TRUE(restore_optional_file(config(), std::nullopt));
    EXPECT_FALSE(fs::exists(config()));
    EXPECT_TRUE(restore_optional_file(config(), std::nullopt)) << "already missing counts as success";
}

}  // namespace

namespace {

// What a killed write left (a temporary sibling holding a key) goes at the next write as soon
// as no process can still be writing it (its lock is free), however young; one whose lock a
// running write holds and foreign files stay.
TEST_F(LiveWriterTest, NextWriteRemovesStaleTemporariesOfKilledWrites) {
    write_file(config(), "old = 1\n");
    const std::string stale_auth = ".auth.json.0123456789ab.tmp";
    const std::string stale_config = ".config.toml.ba9876543210.tmp";
    const std::string fresh = ".auth.json.aaaaaaaaaaaa.tmp";
    for (const auto& name : {stale_auth, stale_config, fresh, std::string(".tmpAbC123"), std::string("auth.json.tmp")})
        write_file(home() / name, R"({"OPENAI_API_KEY":"sk-left-behind"})");
    const auto eleven_minutes_ago = fs::file_time_type::clock::now() - std::chrono::minutes(11);
    fs::last_write_time(home() / stale_auth, eleven_minutes_ago);
    fs::last_write_time(home() / stale_config, eleven_minutes_ago);
    fs::last_write_time(home() / ".tmpAbC123", eleven_minutes_ago);
    fs::create_directory(home() / ".config.toml.cccccccccccc.tmp");  // not a file: left alone
    const std::string young_abandoned = ".config.toml.dddddddddddd.tmp";
    write_file(home() / young_abandoned, "sk-just-killed");
    // A write still running in another process holds its temporary file's lock.
    tessalo::UniqueFd running(::open((home() / fresh).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(running.get(), LOCK_EX), 0);

    auto r = write_codex_live_atomic(home(), "new = 2\n", std::nullopt);
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_FALSE(fs::exists(home() / stale_auth));
    EXPECT_FALSE(fs::exists(home() / stale_config));
    EXPECT_FALSE(fs::exists(home() / young_abandoned)) << "no owner holds its lock: a kill left it, however young";
    EXPECT_TRUE(fs::exists(home() / fresh)) << "a write still running elsewhere holds its lock";
    EXPECT_TRUE(fs::exists(home() / ".tmpAbC123")) << "not a name this writer uses";
    EXPECT_TRUE(fs::exists(home() / "auth.json.tmp"));
    EXPECT_TRUE(fs::is_directory(home() / ".config.toml.cccccccccccc.tmp"));
}

// A commit a killed write left behind, with or without a later write by Codex or the user
// since: the next write settles it, never putting an older text over a newer one.
namespace recovery {

// What a file of the commit shows when the next write comes.
struct Seen {
    bool temp;               // its temporary file still waits
    const char* holds;       // "old", "new", "later" (written by another program) or "" (absent)
    bool existed = true;     // it existed before the commit
};

struct Case {
    const char* name;
    Seen auth;
    Seen config;
    const char* auth_after;    // as `holds`
    const char* config_after;
    LiveRecovery outcome;
    const char* set_aside_auth = nullptr;    // the commit's texts copied aside, as `holds`
    const char* set_aside_config = nullptr;
};

std::optional<std::string> text_of(std::string_view file, std::string_view which) {
    if (which.empty()) return std::nullopt;
    return file == "auth.json" ? tessalo::cat("{\"", which, "\":1}") : tessalo::cat(which, " = 1\n");
}

}  // namespace recovery

TEST_F(LiveWriterTest, AnUnfinishedCommitIsSettledWithoutLosingALaterWrite) {
    using recovery::Case;
    using recovery::text_of;
    using enum LiveRecovery;
    const std::vector<Case> cases = {
        // No later writer: whatever step the kill came at, the commit is finished.
        {"killed before the first rename", {true, "old"}, {true, "old"}, "new", "new", finished},
        {"killed between the renames", {false, "new"}, {true, "old"}, "new", "new", finished},
        {"killed after both renames", {false, "new"}, {false, "new"}, "new", "new", finished},
        {"neither file existed, no rename yet", {true, "", false}, {true, "", false}, "new", "new", finished},
        {"a temporary waits but its file already holds the new text", {true, "new"}, {true, "new"}, "new", "new",
         finished},
        // A later write after a rename worked on the new pair: it stays, and the commit is finished.
        {"both renamed, then Codex rewrote config.toml", {false, "new"}, {false, "later"}, "new", "later", finished},
        {"both renamed, then Codex refreshed auth.json alone", {false, "later"}, {false, "new"}, "later", "new",
         finished},
        {"auth.json renamed and refreshed since: config.toml's rename is finished", {false, "later"}, {true, "old"},
         "later", "new", finished},
        {"both renamed, then Codex logged out (auth.json removed)", {false, ""}, {false, "new"}, "", "new", finished},
        {"both renamed, then auth.json removed that had not existed", {false, "", false}, {false, "new"}, "", "new",
         finished},
        // A later write before a rename worked on the old pair: the commit gives way.
        {"Codex rewrote config.toml between the renames", {false, "new"}, {true, "later"}, "old", "later",
         rolled_back, "new", "new"},
        {"Codex refreshed auth.json before the first rename", {true, "later"}, {true, "old"}, "later", "old",
         rolled_back, "new", "new"},
        {"Codex rewrote config.toml before the first rename", {true, "old"}, {true, "later"}, "old", "later",
         rolled_back, "new", "new"},
        {"config.toml removed before its rename", {false, "new"}, {true, ""}, "old", "", rolled_back, "new", "new"},
        {"auth.json had not existed: it goes again", {false, "new", false}, {true, "later"}, "", "later", rolled_back,
         "new", "new"},
        // Both sides wrote later: neither later text is lost; the pair is config.toml's side.
        {"auth.json refreshed after its rename, config.toml rewritten before its own", {false, "later"},
         {true, "later"}, "later", "later", rolled_back, nullptr, "new"},
    };
    for (const bool older_journal : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (older_journal ? " (a journal of an earlier version)" : ""));
            fs::remove_all(home());
            fs::remove_all(m_state_home.state_dir());
            const fs::path backup = home() / "backups" / "tessalo-live-1";
            fs::create_directories(backup);
            LiveCommitJournal j;
            j.backup = backup.string();
            j.base = "new = 1\n";
            for (const auto& [slot, seen, name] :
                 {std::tuple{&j.auth, c.auth, "auth.json"}, std::tuple{&j.config, c.config, "config.toml"}}) {
                const std::string old_text = *text_of(name, "old");
                const std::string new_text = *text_of(name, "new");
                if (seen.existed) write_file(backup / name, old_text);
                *slot = LiveCommitFile{name, tessalo::cat(".", name, ".0123456789ab.tmp"), tessalo::sha256_hex(new_text),
                                       seen.existed};
                if (seen.existed && !older_journal) (*slot)->old_sha256 = tessalo::sha256_hex(old_text);
                if (auto now = text_of(name, seen.holds)) write_file(home() / name, *now);
                if (seen.temp) write_file(home() / (*slot)->temp, new_text);
            }
            ASSERT_TRUE(write_live_journal(home(), j));

            auto settled = recover_live_commit(home());
            ASSERT_TRUE(settled) << settled.error().full();
            EXPECT_EQ(*settled, c.outcome) << "the switch's settings follow this";
            auto now = [&](const fs::path& p) { return fs::exists(p) ? std::optional(read_file(p)) : std::nullopt; };
            EXPECT_EQ(now(auth()), text_of("auth.json", c.auth_after));
            EXPECT_EQ(now(config()), text_of("config.toml", c.config_after));
            EXPECT_FALSE(fs::exists(live_journal_path(home()))) << "settled once";
            EXPECT_FALSE(fs::exists(home() / j.config->temp)) << "no temporary is left with a key in it";
            EXPECT_FALSE(fs::exists(home() / j.auth->temp));
            EXPECT_EQ(read_live_base(home()), c.outcome == finished ? std::optional<std::string>("new = 1\n") : std::nullopt)
                << "the base moves only with a finished commit";

            // The commit's texts that did not stay are in a backup folder of their own.
            std::vector<fs::path> aside;
            for (const auto& e : fs::directory_iterator(home() / "backups"))
                if (e.path() != backup) aside.push_back(e.path());
            const bool any_aside = c.set_aside_auth || c.set_aside_config;
            ASSERT_EQ(aside.size(), any_aside ? 1u : 0u) << "copied aside only what leaves";
            if (any_aside) {
                EXPECT_TRUE(aside[0].filename().string().starts_with("tessalo-live-"));
                EXPECT_EQ(now(aside[0] / "auth.json"),
                          c.set_aside_auth ? text_of("auth.json", c.set_aside_auth) : std::nullopt);
                EXPECT_EQ(now(aside[0] / "config.toml"),
                          c.set_aside_config ? text_of("config.toml", c.set_aside_config) : std::nullopt);
            }
        }
    }
}

// A roll-back killed at any of its own steps ends, at the next try, where it would have ended.
TEST_F(LiveWriterTest, ARollBackKilledHalfWayEndsTheSameWay) {
    int steps = 0;
    for (int kill_at = 0;; ++kill_at) {
        SCOPED_TRACE(testing::Message() << "killed before write step " << kill_at + 1);
        fs::remove_all(home());
        fs::remove_all(m_state_home.state_dir());
        // auth.json renamed; Codex rewrote config.toml before its rename.
        const fs::path backup = home() / "backups" / "tessalo-live-1";
        write_file(backup / "auth.json", "{\"old\":1}");
        write_file(backup / "config.toml", "old = 1\n");
        LiveCommitJournal j;
        j.backup = backup.string();
        j.base = "new = 1\n";
        j.auth = LiveCommitFile{"auth.json", ".auth.json.0123456789ab.tmp", tessalo::sha256_hex("{\"new\":1}"), true, "",
                                tessalo::sha256_hex("{\"old\":1}")};
        j.config = LiveCommitFile{"config.toml", ".config.toml.0123456789ab.tmp", tessalo::sha256_hex("new = 1\n"), true,
                                  "", tessalo::sha256_hex("old = 1\n")};
        write_file(auth(), "{\"new\":1}");
        write_file(config(), "later = 1\n");
        write_file(home() / j.config->temp, "new = 1\n");
        ASSERT_TRUE(write_live_journal(home(), j));

        const int code = testsupport::killed_at_write_step(kill_at, [&] { return recover_live_commit(home()).has_value(); });
        if (code != -1) {
            EXPECT_EQ(code, 0);
            steps = kill_at;
            break;
        }
        auto settled = recover_live_commit(home());
        ASSERT_TRUE(settled) << settled.error().full();
        EXPECT_EQ(*settled, LiveRecovery::rolled_back);
        EXPECT_EQ(read_file(auth()), "{\"old\":1}") << "auth.json goes back: config.toml is on the old side";
        EXPECT_EQ(read_file(config()), "later = 1\n") << "the later write stays";
        EXPECT_FALSE(fs::exists(home() / j.config->temp));
        bool kept_aside = false;
        for (const auto& e : fs::directory_iterator(home() / "backups"))
            kept_aside = kept_aside || (fs::exists(e.path() / "config.toml") && read_file(e.path() / "config.toml") == "new = 1\n");
        EXPECT_TRUE(kept_aside) << "the commit's config.toml is in a backup folder";
    }
    EXPECT_GT(steps, 3) << "the set-aside, the journal's decision and the put-back are write steps";
}

TEST_F(LiveWriterTest, TheJournalIsWrittenAndReadByItsOwnForm) {
    relay_config::LiveCommitJournal j;
    j.base = "new = 1\n";
    j.config = {"config.toml", ".config.toml.0123456789ab.tmp", "c0", false};
    ASSERT_TRUE(relay_config::write_live_journal(home(), j));
    const std::string home_text = json::write_compact(json::Value(home().string()));
    EXPECT_EQ(read_file(relay_config::live_journal_path(home())),
              "{\"codexHome\":" + home_text + ",\"backup\":null,\"auth\":null,\"config\":{\"name\":\"config.toml\","
              "\"temp\":\".config.toml.0123456789ab.tmp\",\"sha256\":\"c0\",\"existed\":false},\"base\":\"new = 1\\n\"}")
        << "the journal's keys, their order and its nulls are those a manager killed mid-write left behind";
    j.backup = "/b";
    j.auth = relay_config::LiveCommitFile{"auth.json", ".auth.json.0123456789ab.tmp", "a0", true};
    ASSERT_TRUE(relay_config::write_live_journal(home(), j));
    EXPECT_NE(read_file(relay_config::live_journal_path(home()))
                  .find(",\"backup\":\"/b\",\"auth\":{\"name\":\"auth.json\",\"temp\":\".auth.json.0123456789ab.tmp\","
                        "\"sha256\":\"a0\",\"existed\":true},\"config\":"),
              std::string::npos)
        << "a backup and an auth file are written in their places";
    j.auth->old_sha256 = "o0";
    j.auth->settle = LiveSettle::put_back;
    ASSERT_TRUE(relay_config::write_live_journal(home(), j));
    auto reread = json::parse_strict(read_file(relay_config::live_journal_path(home())));
    ASSERT_TRUE(reread);
    EXPECT_EQ(json::write_compact((*reread)["auth"]),
              "{\"name\":\"auth.json\",\"temp\":\".auth.json.0123456789ab.tmp\",\"sha256\":\"a0\",\"existed\":true,"
              "\"oldSha256\":\"o0\",\"rollBack\":\"putBack\"}")
        << "the old text's digest and a roll-back's decision follow the keys of earlier versions";

    // Journals that are not the writer's own are dropped without touching the live pair; a
    // backup that is not a string is only a missing hint.
    const std::string file = R"("name":"config.toml","temp":".config.toml.0123456789ab.tmp","sha256":"x","existed":true)";
    const struct {
        std::string text;
        bool acted_on;
        const char* why;
    } cases[] = {
        {"{\"config\":{" + file + ",\"oldSha256\":\"" + tessalo::sha256_hex("live = 1\n") +
             "\"},\"base\":\"b\",\"backup\":7,\"codexHome\":1}",
         true, "odd hints are ignored"},
        {"{\"config\":{" + file + "}}", false, "no base"},
        {"[{" + file + "},\"b\"]", false, "only an object is a journal"},
        {R"({"config":{"name":"auth.json","temp":".auth.json.0123456789ab.tmp","sha256":"x","existed":true},"base":"b"})",
         false, "the config entry names another file"},
        {R"({"config":{"name":"config.toml","temp":"../config.toml","sha256":"x","existed":true},"base":"b"})", false,
         "a temporary name outside the Codex home"},
        {"{\"config\":{" + file + "},\"base\":\"b\",\"auth\":{" + file + "}}", false, "the auth entry names config.toml"},
        {"{\"config\":{" + file + ",\"existed\":1},\"base\":\"b\"}", false, "a repeated key"},
        {"{\"config\":{" + file + ",\"rollBack\":\"undo\"},\"base\":\"b\"}", false, "an unknown roll-back decision"},
    };
    for (const auto& c : cases) {
        write_file(config(), "live = 1\n");
        write_file(home() / ".config.toml.0123456789ab.tmp", "new = 1\n");
        write_file(relay_config::live_journal_path(home()), c.text);
        auto r = relay_config::recover_live_commit(home());
        ASSERT_TRUE(r) << c.why << ": " << r.error().full();
        EXPECT_EQ(*r, c.acted_on ? LiveRecovery::finished : LiveRecovery::none) << c.why;
        EXPECT_EQ(read_file(config()), c.acted_on ? "new = 1\n" : "live = 1\n") << c.why;
        EXPECT_FALSE(fs::exists(relay_config::live_journal_path(home()))) << c.why << ": settled or dropped, once";
        fs::remove(home() / ".config.toml.0123456789ab.tmp");
    }
}

TEST_F(LiveWriterTest, AWriteFailingAtItsLastRenameLeavesTheOldPairAndNoJournal) {
    write_file(config(), "old = 1\n");
    write_file(auth(), "{\"old\":1}");
    testsupport::WriteFault fault(testsupport::WriteFault::fail_at(config(), tessalo::WriteStep::replace));
    auto r = write_codex_live_atomic(home(), "new = 1\n", std::string_view("{\"new\":1}"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "写入 config.toml 失败");
    EXPECT_EQ(read_file(config()), "old = 1\n");
    EXPECT_EQ(read_file(auth()), "{\"old\":1}") << "auth.json, renamed first, is put back";
    EXPECT_FALSE(fs::exists(relay_config::live_journal_path(home()))) << "nothing left for a later write to redo";
}

}  // namespace
