#include "tessalo/core/cloud_connection/cloud_connection.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>

#include <gtest/gtest.h>

#include "tessalo/core/native_catalog/native_catalog.hpp"
#include "tessalo/core/relay_config/live_commit.hpp"
#include "tessalo/platform/endpoints.hpp"
#include "tessalo/platform/env.hpp"
#include "support/temp_home.hpp"

using namespace cloud_connection;
namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::write_file;

namespace {

const std::string k_key = "sk-pellory-test-key-0001";

/// A user's config.toml with things we never manage.
const std::string k_user_config =
    "# my settings\r\n"
    "model = \"gpt-5.5\"  # keep this comment\n"
    "model_provider = \"openai\"\n"
    "approval_policy = \"on-request\"\n"
    "\n"
    "[model_providers.openai]\n"
    "name = \"OpenAI\"\n"
    "base_url = \"https://api.openai.com/v1\"\n"
    "\n"
    "[model_providers.mine]\n"
    "base_url = \"http://localhost:1234/v1\"\n"
    "\n"
    "[mcp_servers.docs]\n"
    "command = \"npx\"\n"
    "args = [\"-y\", \"docs-mcp\"]  # trailing\n"
    "\n"
    "[projects.\"/home/u/work\"]\n"
    "trust_level = \"trusted\"\n"
    "\n"
    "[profiles.fast]\n"
    "model = \"gpt-5.6-luna\"\n";

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

std::vector<fs::path> entries_with_prefix(const fs::path& dir, std::string_view prefix) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path());
    return out;
}

struct ConnectionFixture : ::testing::Test {
    testsupport::TempHome home;
    fs::path codex = home.codex_home();
    std::string base = platform::Endpoints::current().approved_base_urls.at(0);
    std::vector<std::string> allowed{"gpt-6-astra", "gpt-6.1-sol", "gpt-5.5"};

    Result<void> apply(std::string_view requested = "") {
        return apply_with_catalog(codex, home.home(), base, k_key, allowed, requested,
                                  native_catalog::embedded_catalog());
    }
    Result<void> apply_at(const fs::path& where) {
        return apply_with_catalog(where, home.home(), base, k_key, allowed, "", native_catalog::embedded_catalog());
    }
};

}  // namespace

TEST_F(ConnectionFixture, CommitWritesServiceEntryAndKeepsEveryOtherLine) {
    write_file(codex / "config.toml", k_user_config);
    write_file(codex / "auth.json", "{\n  \"tokens\": {\"id_token\": \"t\"},\n  \"auth_mode\": \"chatgpt\"\n}\n");
    auto applied = apply();
    ASSERT_TRUE(applied) << applied.error().full();

    auto config = read_file(codex / "config.toml");
    auto old_lines = lines_of(k_user_config);
    auto new_lines = lines_of(config);
    // Only managed lines differ: model_catalog_json at the root and the active provider's
    // table, whose other keys stay.
    std::vector<std::string> removed, added;
    for (const auto& l : old_lines)
        if (std::find(new_lines.begin(), new_lines.end(), l) == new_lines.end()) removed.push_back(l);
    for (const auto& l : new_lines)
        if (std::find(old_lines.begin(), old_lines.end(), l) == old_lines.end()) added.push_back(l);
    // New lines take the file's first line ending (CRLF in this fixture).
    for (auto& l : added)
        if (l.ends_with('\r')) l.pop_back();
    EXPECT_EQ(removed, (std::vector<std::string>{"name = \"OpenAI\"", "base_url = \"https://api.openai.com/v1\""}))
        << config;
    std::vector<std::string> expected_added{"model_catalog_json = \"model-catalogs/pellory.json\"",
                                            "name = \"Pellory\"",
                                            "base_url = \"" + base + "\"",
                                            "wire_api = \"responses\"",
                                            "requires_openai_auth = true",
                                            "experimental_bearer_token = \"" + k_key + "\""};
    std::sort(added.begin(), added.end());
    std::sort(expected_added.begin(), expected_added.end());
    EXPECT_EQ(added, expected_added) << config;
    EXPECT_NE(config.find("model = \"gpt-5.5\"  # keep this comment\n"), std::string::npos)
        << "the live model is allowed, so it stays with its comment";
    EXPECT_NE(config.find("[model_providers.mine]\nbase_url = \"http://localhost:1234/v1\""), std::string::npos)
        << "the user's other providers survive";
    EXPECT_TRUE(config.starts_with("# my settings\r\n")) << "CRLF stays CRLF";

    auto auth = *json::parse_strict(read_file(codex / "auth.json"));
    EXPECT_EQ(auth["OPENAI_API_KEY"], k_key);
    EXPECT_EQ(auth["auth_mode"], "apikey");
    EXPECT_TRUE(auth.contains("tokens"));
    auto catalog = *json::parse_strict(read_file(codex / "model-catalogs/pellory.json"));
    EXPECT_EQ(catalog["models"].size(), 3u);

    auto backups = entries_with_prefix(codex, BACKUP_PREFIX);
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(read_file(backups[0] / "0"), k_user_config);
    EXPECT_FALSE(fs::exists(backups[0] / "2")) << "no catalog existed before";
    EXPECT_TRUE(entries_with_prefix(codex, STAGE_PREFIX).empty()) << "the staging folder is removed";
    struct stat st {};
    ASSERT_EQ(::stat((codex / "auth.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(backups[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    ASSERT_TRUE(apply());
    EXPECT_EQ(entries_with_prefix(codex, BACKUP_PREFIX).size(), 1u) << "nothing to change: no second backup";
}

// The cloud's provider takes the place of the live profile's: a later switch must not take
// it for that profile's own pair.
TEST_F(ConnectionFixture, CommitLeavesTheLivePairNoProfilesOwn) {
    write_file(codex / "config.toml", k_user_config);
    relay_config::write_live_base(codex, k_user_config, std::string("relay-a"));
    ASSERT_EQ(relay_config::read_live_base_profile(codex), "relay-a");
    auto applied = apply();
    ASSERT_TRUE(applied) << applied.error().full();
    EXPECT_EQ(relay_config::read_live_base_profile(codex), std::nullopt);
}

TEST_F(ConnectionFixture, DottedProviderTablesAreTables) {
    const std::string dotted =
        "model_provider = \"mine\"\n"
        "model_providers.mine.base_url = \"http://localhost:1234/v1\"\n"
        "model_providers.other.base_url = \"http://localhost:9/v1\"\n";
    write_file(codex / "config.toml", dotted);
    auto applied = apply();
    ASSERT_TRUE(applied) << applied.error().full();
    auto config = read_file(codex / "config.toml");
    EXPECT_NE(config.find("model_providers.other.base_url = \"http://localhost:9/v1\""), std::string::npos)
        << "another provider written with dotted keys survives: " << config;
    EXPECT_NE(config.find(k_key), std::string::npos);
}

TEST_F(ConnectionFixture, FreshHomeIsCreatedPrivately) {
    ASSERT_TRUE(apply("gpt-6-astra"));
    struct stat st {};
    ASSERT_EQ(::stat(codex.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    auto config = read_file(codex / "config.toml");
    EXPECT_NE(config.find("model = \"gpt-6-astra\""), std::string::npos) << "the requested model without a live one";
    EXPECT_NE(config.find("[model_providers.custom]"), std::string::npos);
    EXPECT_TRUE(fs::exists(codex / "model-catalogs/pellory.json"));
}

TEST_F(ConnectionFixture, RefusalsBeforeAnythingIsWritten) {
    write_file(codex / "config.toml", k_user_config);
    struct Case {
        const char* what;
        std::function<Result<void>()> run;
        const char* message;
    } cases[] = {
        {"unapproved base",
         [&] {
             return apply_with_catalog(codex, home.home(), "https://evil.example/api/v1", k_key, allowed, "",
                                       native_catalog::embedded_catalog());
         },
         "当前连接地址不在批准目录中"},
        {"unknown requested model", [&] { return apply("gpt-nope"); }, "所选模型当前不可用，请重新选择"},
        {"no allowed model",
         [&] {
             return apply_with_catalog(codex, home.home(), base, k_key, {"x"}, "", native_catalog::embedded_catalog());
         },
         "当前连接没有可用的模型，请重新连接Pellory"},
        {"home equal to user home", [&] { return apply_at(home.home()); }, "请选择当前用户自己的 Codex 配置目录"},
        {"home outside", [&] { return apply_at("/tmp/elsewhere-codex"); }, "请选择当前用户自己的 Codex 配置目录"},
        {"dot-dot", [&] { return apply_at(home.home() / "x/../.codex"); }, "配置目录无效"},
        {"relative", [&] { return apply_at(".codex"); }, "请选择当前用户自己的 Codex 配置目录"},
    };
    for (const auto& c : cases) {
        auto r = c.run();
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().message(), c.message) << c.what;
    }
    EXPECT_EQ(read_file(codex / "config.toml"), k_user_config);
    EXPECT_FALSE(fs::exists(home.home() / "x")) << "nothing is created for a refused home";
}

TEST_F(ConnectionFixture, PathChecksUseRealLinks) {
    fs::create_directories(codex);
    write_file(home.home() / "elsewhere.toml", "model = \"mine\"\n");
    fs::create_symlink(home.home() / "elsewhere.toml", codex / "config.toml");
    auto r = apply();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "配置位置的归属不符合要求");
    EXPECT_EQ(read_file(home.home() / "elsewhere.toml"), "model = \"mine\"\n") << "the link's target is untouched";
    EXPECT_TRUE(fs::is_symlink(codex / "config.toml"));
    fs::remove(codex / "config.toml");

    write_file(codex / "auth.json", "{}");
    fs::create_hard_link(codex / "auth.json", home.home() / "auth-link.json");
    EXPECT_EQ(apply().error().message(), "配置位置类型无效") << "a file with two links";
    fs::remove(home.home() / "auth-link.json");

    fs::create_directories(codex / "model-catalogs/pellory.json");
    EXPECT_EQ(apply().error().message(), "配置位置类型无效") << "a folder in a file's place";
    fs::remove(codex / "model-catalogs/pellory.json");

    fs::create_directories(home.home() / ".git");
    EXPECT_EQ(apply().error().message(), "Codex 配置不能写入项目目录");
    fs::remove(home.home() / ".git");
    fs::create_directories(codex / ".git");
    EXPECT_EQ(apply().error().message(), "Codex 配置不能写入项目目录");
    fs::remove(codex / ".git");
    EXPECT_TRUE(apply()) << "all clear again";
}

TEST_F(ConnectionFixture, HeldLockRefusesAtOnceAndChangesNothing) {
    write_file(codex / "config.toml", k_user_config);
    auto lock_path = (codex / LOCK_FILE).string();
    int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // Another process holds the lock: `flock FILE sleep 5`.
    pid_t pid = 0;
    std::vector<std::string> argv{"flock", lock_path, "sleep", "5"};
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    // Its own process group, so the holder and its `sleep` child go together.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    ASSERT_EQ(posix_spawnp(&pid, "flock", nullptr, &attr, raw.data(), nullptr), 0);
    posix_spawnattr_destroy(&attr);
    bool held = false;
    for (int i = 0; i < 1000 && !held; ++i) {
        int probe = ::open(lock_path.c_str(), O_RDWR);
        held = ::flock(probe, LOCK_EX | LOCK_NB) != 0;
        ::close(probe);
        if (!held) ::usleep(10000);
    }
    ASSERT_TRUE(held) << "the outside holder never took the lock";
    auto started = std::chrono::steady_clock::now();
    auto r = apply();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << "never waits";
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "配置正在被另一项操作使用，请重试");
    EXPECT_EQ(read_file(codex / "config.toml"), k_user_config);
    EXPECT_FALSE(fs::exists(codex / "auth.json"));
    EXPECT_TRUE(entries_with_prefix(codex, BACKUP_PREFIX).empty());

    // Inside one process the lock refuses a second holder too. (The killed holder's child
    // closes its copy of the lock file a moment after the kill.)
    auto first = lock_home(codex, home.home());
    for (int i = 0; i < 500 && !first; ++i) {
        ::usleep(10000);
        first = lock_home(codex, home.home());
    }
    ASSERT_TRUE(first);
    auto second = lock_home(codex, home.home());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message(), "配置正在被另一项操作使用，请重试");
}

TEST_F(ConnectionFixture, CommitDetectsOtherWritersAndRollsBack) {
    write_file(codex / "config.toml", "model = \"a\"\n");
    write_file(codex / "auth.json", "{\"x\":1}");
    Snapshot before = *snapshot(codex);
    Snapshot after = before;
    after[0] = "model = \"b\"\n";
    after[1] = "{\"x\":2}";
    after[2] = "{\"models\":[]}";

    write_file(codex / "config.toml", "model = \"edited\"\n");
    auto raced = commit(codex, before, after, true);
    ASSERT_FALSE(raced);
    EXPECT_EQ(raced.error().message(), "Codex 配置刚被其他程序修改，请重试");
    EXPECT_TRUE(entries_with_prefix(codex, BACKUP_PREFIX).empty());
    write_file(codex / "config.toml", "model = \"a\"\n");

    // config.toml changes after the catalog and auth.json were replaced.
    detail::set_commit_hook([&](std::size_t index) {
        if (index == 0) write_file(codex / "config.toml", "model = \"codex wrote this\"\n");
    });
    auto failed = commit(codex, before, after, true);
    detail::set_commit_hook(nullptr);
    ASSERT_FALSE(failed);
    auto backups = entries_with_prefix(codex, BACKUP_PREFIX);
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(failed.error().message(), "写入失败，原配置备份保留在 " + backups[0].filename().string());
    EXPECT_EQ(failed.error().lines().at(1), "Codex 配置已变化，请重试");
    EXPECT_EQ(read_file(codex / "auth.json"), "{\"x\":1}") << "auth.json is put back";
    EXPECT_FALSE(fs::exists(codex / "model-catalogs/pellory.json")) << "the catalog that did not exist is removed";
    EXPECT_EQ(read_file(codex / "config.toml"), "model = \"codex wrote this\"\n") << "the other writer's bytes stay";
    EXPECT_EQ(read_file(backups[0] / "0"), "model = \"a\"\n");
}

TEST_F(ConnectionFixture, ClearRemovesOnlyOwnedCredentialsEverywhere) {
    write_file(codex / "config.toml", k_user_config);
    write_file(codex / "auth.json", "{\"auth_mode\":\"chatgpt\"}");
    ASSERT_TRUE(apply());
    auto backup = entries_with_prefix(codex, BACKUP_PREFIX).at(0);
    // A kept backup that holds the key (as an interrupted commit leaves it).
    write_file(backup / "1", "{\"OPENAI_API_KEY\":\"" + k_key + "\",\"auth_mode\":\"apikey\",\"other\":true}");

    ASSERT_TRUE(clear(codex, home.home(), k_key));
    auto config = read_file(codex / "config.toml");
    EXPECT_EQ(config.find(k_key), std::string::npos);
    EXPECT_NE(config.find("name = \"Pellory\""), std::string::npos) << "the provider entry stays";
    EXPECT_NE(config.find("model_catalog_json"), std::string::npos);
    EXPECT_EQ(read_file(codex / "auth.json"), "{}") << "key and apikey mode removed; pretty, no trailing newline";
    EXPECT_EQ(read_file(backup / "1"), "{\n  \"other\": true\n}") << "kept backups are scrubbed too";
    EXPECT_EQ(entries_with_prefix(codex, BACKUP_PREFIX).size(), 1u) << "a clear keeps no backup of its own";
    EXPECT_TRUE(fs::exists(codex / "model-catalogs/pellory.json"));

    auto untouched = read_file(codex / "config.toml");
    ASSERT_TRUE(clear(codex, home.home(), "another-key-000000"));
    EXPECT_EQ(read_file(codex / "config.toml"), untouched) << "a key that matches nothing changes nothing";

    write_file(codex / "auth.json", "{\"OPENAI_API_KEY\":\"other\",\"auth_mode\":\"apikey\"}\n");
    ASSERT_TRUE(clear(codex, home.home(), k_key));
    EXPECT_EQ(read_file(codex / "auth.json"), "{\"OPENAI_API_KEY\":\"other\",\"auth_mode\":\"apikey\"}\n")
        << "another key keeps its bytes";

    write_file(codex / ".assistant-backup-file", "x");
    EXPECT_EQ(clear(codex, home.home(), k_key).error().message(), "配置位置类型无效");
    fs::remove(codex / ".assistant-backup-file");

    write_file(codex / "auth.json", "not json");
    EXPECT_EQ(clear(codex, home.home(), k_key).error().message(), "请先修复 Codex 登录配置后退出账号");
    write_file(codex / "auth.json", "{}");
    write_file(codex / "config.toml", "model = \n");
    EXPECT_EQ(clear(codex, home.home(), k_key).error().message(), "请先修复 Codex 配置后退出账号");
}

TEST_F(ConnectionFixture, ClearOfMissingHomeIsSilentOtherStatusErrorsAreNot) {
    EXPECT_TRUE(clear(codex, home.home(), k_key)) << "no Codex home: nothing to do";
    EXPECT_FALSE(fs::exists(codex)) << "and nothing is created";
    write_file(home.home() / "plainfile", "x");
    EXPECT_FALSE(clear(home.home() / "plainfile/.codex", home.home(), k_key))
        << "a status error other than 'does not exist' is reported, not taken for success";
}

TEST(MacosConnection, ApprovedBaseUrls) {
    auto endpoints = platform::Endpoints::current();
    const auto& first = endpoints.approved_base_urls.at(0);
    EXPECT_TRUE(is_approved_base_url(first));
    EXPECT_TRUE(is_approved_base_url(first + "//"));
    EXPECT_TRUE(is_approved_base_url(endpoints.approved_base_urls.at(1)));
    EXPECT_FALSE(is_approved_base_url(" " + first));
    EXPECT_FALSE(is_approved_base_url(first + "/x"));
    EXPECT_FALSE(is_approved_base_url(""));
}
