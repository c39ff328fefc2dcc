// The JSON backup a session delete writes first: its text, its name and token, its modes,
// what a damaged backups folder does to it, and which files the store opens or reads back.

#include "tessalo/data/sessions/backup/backup_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <regex>

#include "tessalo/base/base64.hpp"
#include "tessalo/core/paths/paths.hpp"
#include "tessalo/platform/clock.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sessions::backup::BackupStore;
using sessions::backup::DatabaseRows;
using sessions::backup::RolloutFile;
using testsupport::read_file;
using testsupport::write_file;

constexpr std::int64_t kNowMs = 1700000000123;

mode_t mode_of(const fs::path& path) {
    struct stat st{};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class SessionBackup : public ::testing::Test {
protected:
    void SetUp() override { platform::Clock::set_override(platform::Clock::Fixed{kNowMs, 0}); }
    void TearDown() override { platform::Clock::set_override(std::nullopt); }

    testsupport::TempDir dir;
    fs::path root() const { return dir.path() / "state" / "backups"; }
    BackupStore store() const { return BackupStore(root()); }

    /// The rollout at `path` as the delete hands it over: opened, or a test failure.
    static RolloutFile opened(const fs::path& path) {
        auto file = sessions::backup::open_rollout_file(path.string());
        EXPECT_TRUE(file) << path;
        return file ? std::move(*file) : RolloutFile(path.string(), tessalo::UniqueFd(-1));
    }

    std::string write(std::string_view session_id, const json::Value& tables = json::Value::object()) const {
        auto token = store().write_backup(session_id, "/codex/state_5.sqlite", tables);
        EXPECT_TRUE(token) << token.error().full();
        return token ? *token : std::string();
    }
};

}  // namespace

TEST_F(SessionBackup, TheWrittenTextInFull) {
    write_file(dir.path() / "rollout-t1.jsonl", "line1\n");
    std::vector<RolloutFile> files;
    files.push_back(opened(dir.path() / "rollout-t1.jsonl"));
    const json::Value tables = json::parse_strict(R"({"threads":[{"id":"t1","title":"标题"}],"thread_goals":[]})").value();
    const DatabaseRows other{"/codex/sqlite/state.db", json::parse_strict(R"({"threads":[{"id":"t1"}]})").value()};

    auto token = store().write_backup("t1", "/codex/state_5.sqlite", tables, files, std::span(&other, 1));
    ASSERT_TRUE(token) << token.error().full();
    const std::string path = (dir.path() / "rollout-t1.jsonl").string();
    EXPECT_EQ(read_file(store().path_for(*token)),
              "{\n"
              "  \"token\": \"" + *token + "\",\n"
              "  \"session_id\": \"t1\",\n"
              "  \"source_db\": \"/codex/state_5.sqlite\",\n"
              "  \"tables\": {\n"
              "    \"threads\": [\n"
              "      {\n"
              "        \"id\": \"t1\",\n"
              "        \"title\": \"标题\"\n"
              "      }\n"
              "    ],\n"
              "    \"thread_goals\": [],\n"
              "    \"__files\": [\n"
              "      {\n"
              "        \"path\": \"" + path + "\",\n"
              "        \"content_b64\": \"bGluZTEK\"\n"
              "      }\n"
              "    ]\n"
              "  },\n"
              "  \"databases\": [\n"
              "    {\n"
              "      \"source_db\": \"/codex/sqlite/state.db\",\n"
              "      \"tables\": {\n"
              "        \"threads\": [\n"
              "          {\n"
              "            \"id\": \"t1\"\n"
              "          }\n"
              "        ]\n"
              "      }\n"
              "    }\n"
              "  ]\n"
              "}")
        << "two-space indent, tables in the order given, the files after them, no final newline";
}

TEST_F(SessionBackup, RoundTripOfEveryShape) {
    // Rollouts larger than the blocks handed to the file and of no length divisible by
    // three, so encoding pieces meet block edges; bytes that are no text at all.
    std::string big;
    for (std::size_t i = 0; big.size() < (std::size_t{3} << 20) + 1; ++i) big += static_cast<char>((i * 131 + i / 7) & 0xFF);
    const std::string odd_bytes("\0\xff\xfe\n\"\\", 6);
    write_file(dir.path() / "big.jsonl", big);
    write_file(dir.path() / "odd.jsonl", odd_bytes);
    write_file(dir.path() / "empty.jsonl", "");

    struct Case {
        const char* what;
        json::Value tables;
        std::vector<std::pair<std::string, std::string>> files;  // name, content
        bool other_database;
    } cases[] = {
        {"nothing captured", json::Value::object(), {}, false},
        {"tables given as null", json::Value(), {}, false},
        {"only files", json::Value::object(), {{"odd.jsonl", odd_bytes}, {"empty.jsonl", ""}}, false},
        {"rows of every type", json::parse_strict(R"({"t":[{"i":-1,"r":1.5,"n":null,"s":"\u0001\"","b":true}],"u":[]})").value(),
         {}, true},
        {"a big rollout between tables and databases", json::parse_strict(R"({"threads":[{"id":"x"}]})").value(),
         {{"big.jsonl", big}, {"odd.jsonl", odd_bytes}}, true},
    };
    for (const auto& c : cases) {
        std::vector<RolloutFile> files;
        for (const auto& [name, _] : c.files) files.push_back(opened(dir.path() / name));
        std::vector<DatabaseRows> databases;
        if (c.other_database) databases.push_back({dir.path() / "other.sqlite", json::parse_strict(R"({"threads":[]})").value()});

        auto token = store().write_backup("sess-1", dir.path() / "state.sqlite", c.tables, files, databases);
        ASSERT_TRUE(token) << c.what << ": " << token.error().full();
        const std::string text = read_file(store().path_for(*token));
        EXPECT_FALSE(text.ends_with("\n")) << c.what;
        auto doc = json::parse_strict(text);
        ASSERT_TRUE(doc) << c.what << ": the backup is one JSON document";
        EXPECT_EQ((*doc)["token"], *token) << c.what;
        EXPECT_EQ((*doc)["session_id"], "sess-1") << c.what;
        EXPECT_EQ((*doc)["source_db"], (dir.path() / "state.sqlite").string()) << c.what;

        json::Value expected_tables = c.tables.is_object() ? c.tables : json::Value::object();
        if (!c.files.empty()) {
            json::Value list = json::Value::array();
            for (const auto& [name, content] : c.files) {
                list.push_back({{"path", (dir.path() / name).string()}, {"content_b64", tessalo::base64::encode(content)}});
            }
            expected_tables["__files"] = list;
        }
        EXPECT_EQ((*doc)["tables"], expected_tables) << c.what << ": rows and files as given, in order";
        for (const auto& file : (*doc)["tables"].value("__files", json::Value::array())) {
            auto bytes = tessalo::base64::decode(file["content_b64"].get<std::string>());
            ASSERT_TRUE(bytes) << c.what;
            const auto name = fs::path(file["path"].get<std::string>()).filename().string();
            EXPECT_EQ(*bytes, read_file(dir.path() / name)) << c.what << ": " << name << " comes back byte for byte";
        }
        EXPECT_EQ(doc->contains("databases"), c.other_database) << c.what << ": left out when there are none";
        if (c.other_database) {
            EXPECT_EQ((*doc)["databases"][0]["source_db"], (dir.path() / "other.sqlite").string()) << c.what;
            EXPECT_EQ((*doc)["databases"][0]["tables"], json::parse_strict(R"({"threads":[]})").value()) << c.what;
        }
    }
}

TEST_F(SessionBackup, TokensAndNames) {
    const std::string first = write("a");
    const std::string second = write("a");
    const std::regex form("1700000000-[0-9a-f]{32}");
    EXPECT_TRUE(std::regex_match(first, form)) << first << ": Unix seconds, a dash, a UUID v4 without dashes";
    EXPECT_TRUE(std::regex_match(second, form)) << second;
    EXPECT_EQ(first.substr(11 + 12, 1), "4") << "the UUID's version digit";
    EXPECT_NE(first, second) << "two deletes in the same second get two backups";
    EXPECT_EQ(names_in(root()), (std::vector<std::string>{std::min(first, second) + ".json", std::max(first, second) + ".json"}))
        << "one file per backup, named by its token, and nothing else left in the folder";

    platform::Clock::set_override(platform::Clock::Fixed{-5000, 0});
    EXPECT_TRUE(write("a").starts_with("0-")) << "a clock before 1970 counts as 0";

    const struct {
        std::string_view token;
        const char* name;
    } names[] = {
        {"1700000000-0123abcdef", "1700000000-0123abcdef.json"},
        {"../../etc/passwd", "etcpasswd.json"},
        {"a b/c\\d.e", "abcde.json"},
        {"Ab_-9", "Ab_-9.json"},
        {"名字x", "x.json"},
        {std::string_view("a\0b", 3), "ab.json"},
        {"", ".json"},
    };
    for (const auto& n : names) {
        EXPECT_EQ(store().path_for(n.token), root() / n.name) << n.token << ": only letters, digits, - and _ reach the name";
    }
}

TEST_F(SessionBackup, PrivateModes) {
    ::umask(0);
    const std::string token = write("a");
    ::umask(022);
    EXPECT_EQ(mode_of(store().path_for(token)), 0600u) << "the backup holds whole conversations";
    EXPECT_EQ(mode_of(root()), 0700u) << "a backups folder created here is private";

    // The manager's own backups folder is made private even when it was there before.
    testsupport::TempHome home;
    const fs::path own = paths::default_backups_dir();
    fs::create_directories(own);
    fs::permissions(own, fs::perms(0755));
    auto written = BackupStore(own).write_backup("a", "/db", json::Value::object());
    ASSERT_TRUE(written) << written.error().full();
    EXPECT_EQ(mode_of(own), 0700u);
    EXPECT_EQ(mode_of(own / (*written + ".json")), 0600u);
}

TEST_F(SessionBackup, AFolderThatCannotHoldBackupsWritesNothing) {
    testsupport::TempHome home;
    const fs::path own = paths::default_backups_dir();
    const fs::path elsewhere = dir.path() / "elsewhere";
    struct Case {
        const char* what;
        fs::path root;
        std::function<void()> plant;
    } cases[] = {
        {"a file where the folder should be", root(), [&] { write_file(root(), "x"); }},
        {"a file where a parent folder should be", root(), [&] { write_file(root().parent_path(), "x"); }},
        {"a link where the manager's own folder should be", own,
         [&] {
             fs::create_directories(elsewhere);
             fs::create_directories(own.parent_path());
             fs::create_symlink(elsewhere, own);
         }},
    };
    for (const auto& c : cases) {
        fs::remove_all(dir.path() / "state");
        fs::remove_all(own);
        c.plant();
        auto token = BackupStore(c.root).write_backup("a", "/db", json::Value::object());
        ASSERT_FALSE(token) << c.what;
        EXPECT_EQ(token.error().message(), "failed to create backup directory " + c.root.string()) << c.what;
        EXPECT_NE(token.error().full(), token.error().message()) << c.what << ": the cause comes with it";
    }
    EXPECT_TRUE(fs::is_empty(elsewhere)) << "nothing is written through the link";
}

TEST_F(SessionBackup, ARolloutThatCannotBeReadLeavesNoPartialBackup) {
    write_file(dir.path() / "good.jsonl", "kept");
    fs::create_directories(dir.path() / "a-folder");
    std::vector<RolloutFile> files;
    files.push_back(opened(dir.path() / "good.jsonl"));
    // A descriptor that cannot be read, as a file that fails under the backup would be.
    files.emplace_back("/codex/sessions/rollout-x.jsonl",
                       tessalo::UniqueFd(::open((dir.path() / "a-folder").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    auto token = store().write_backup("a", "/db", json::Value::object(), files);
    ASSERT_FALSE(token);
    EXPECT_TRUE(token.error().message().starts_with("failed to read /codex/sessions/rollout-x.jsonl: ")) << token.error().message();
    EXPECT_TRUE(names_in(root()).empty()) << "neither the backup nor its temporary file is left";
    EXPECT_FALSE(store().has_backup_of("a"));
}

TEST_F(SessionBackup, WhichBackupsAreFoundForASession) {
    write("t1");
    write("a\"b\n\\c");
    write("other", json::parse_strict(R"({"threads":[{"note":",\n  \"session_id\": \"hidden\",\n"}]})").value());
    // What else may lie in the folder: none of it counts, and none of it may block the look.
    const fs::path outside = dir.path() / "outside";
    fs::create_directories(outside);
    const std::string outside_token = BackupStore(outside).write_backup("linked", "/db", json::Value::object()).value();
    fs::create_symlink(outside / (outside_token + ".json"), root() / "link.json");
    fs::create_directories(root() / "folder.json");
    ASSERT_EQ(::mkfifo((root() / "fifo.json").c_str(), 0600), 0);
    write_file(root() / "forged.json", R"({"token":"x","session_id":"forged"})");
    write_file(root() / "shifted.json", "{\n  \"token\": \"x\",\n  \"tables\": {},\n  \"session_id\": \"shifted\",\n  \"x\": 1\n}");
    write_file(root() / "copy.txt", read_file(outside / (outside_token + ".json")));

    const struct {
        std::string_view id;
        bool found;
        const char* why;
    } cases[] = {
        {"t1", true, "its own backup"},
        {"a\"b\n\\c", true, "an id with characters JSON escapes"},
        {"other", true, "a backup with rows"},
        {"t", false, "a prefix of an id"},
        {"t1x", false, "an id the found one is a prefix of"},
        {"", false, "the empty id"},
        {"hidden", false, "an id in a row, not in the head"},
        {"linked", false, "a link in the folder is not followed, and a copy not named .json is no backup"},
        {"forged", false, "a file in another layout"},
        {"shifted", false, "the session id not right after the token"},
    };
    auto look = std::async(std::launch::async, [&] {
        std::vector<bool> found;
        for (const auto& c : cases) found.push_back(store().has_backup_of(c.id));
        return found;
    });
    ASSERT_EQ(look.wait_for(10s), std::future_status::ready) << "a FIFO in the folder must not block the look";
    const auto found = look.get();
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(found[i], cases[i].found) << cases[i].id << ": " << cases[i].why;
    EXPECT_FALSE(BackupStore(dir.path() / "missing").has_backup_of("t1")) << "no folder, no backup";
}

TEST_F(SessionBackup, WhichRolloutFilesAreOpened) {
    const fs::path home = dir.path() / "home";
    const fs::path day = home / "sessions" / "2026" / "03" / "01";
    write_file(day / "rollout-a.jsonl", "a");
    write_file(dir.path() / "outside" / "rollout-b.jsonl", "outside");
    fs::create_symlink(dir.path() / "outside" / "rollout-b.jsonl", day / "rollout-link.jsonl");
    fs::create_directories(day / "rollout-folder.jsonl");
    ASSERT_EQ(::mkfifo((day / "rollout-fifo.jsonl").c_str(), 0600), 0);
    fs::create_symlink(dir.path() / "outside", home / "sessions" / "2026" / "linked-month");
    const fs::path through_link = home / "sessions" / "2026" / "linked-month" / "rollout-b.jsonl";

    const struct {
        const char* what;
        fs::path path;
        fs::path base;
        std::optional<std::string> content;  // none: not opened
    } cases[] = {
        {"a regular file", day / "rollout-a.jsonl", home, "a"},
        {"a regular file without a base", day / "rollout-a.jsonl", {}, "a"},
        {"a link to a file", day / "rollout-link.jsonl", home, std::nullopt},
        {"a link to a file without a base", day / "rollout-link.jsonl", {}, std::nullopt},
        {"a folder", day / "rollout-folder.jsonl", home, std::nullopt},
        {"a FIFO", day / "rollout-fifo.jsonl", home, std::nullopt},
        {"a missing file", day / "rollout-gone.jsonl", home, std::nullopt},
        {"a linked folder below the base", through_link, home, std::nullopt},
        {"a file outside the base", dir.path() / "outside" / "rollout-b.jsonl", home, "outside"},
    };
    for (const auto& c : cases) {
        auto file = sessions::backup::open_rollout_file(c.path.string(), c.base);
        ASSERT_EQ(file.has_value(), c.content.has_value()) << c.what;
        if (!file) continue;
        EXPECT_EQ(file->path, c.path.string()) << c.what << ": the path as the row names it";
        char buffer[64] = {};
        const ssize_t got = ::read(file->fd.get(), buffer, sizeof buffer);
        EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<std::size_t>(got) : 0), *c.content) << c.what;
    }
}
