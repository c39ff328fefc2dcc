// The merged project list: its five sources, the fold of one project's records, and the
// failures that drop a candidate or the whole list.

#include <gtest/gtest.h>

#include <algorithm>

#include "support/sqlite_fixture.hpp"
#include "support/temp_home.hpp"
#include "tessalo/data/zed_remote/zed_remote_list.hpp"

namespace {

namespace fs = std::filesystem;
namespace registry = zed_remote::registry;
using registry::ZedRemoteProject;
using testsupport::sqlite_exec;
using testsupport::write_file;

/// One line per project: "source path host label time current".
std::vector<std::string> lines(const std::vector<ZedRemoteProject>& list) {
    std::vector<std::string> out;
    for (const auto& p : list) {
        out.push_back(p.source + " " + p.path + " " + p.host_id + " " + p.label + " " +
                      (p.last_opened_at_ms ? std::to_string(*p.last_opened_at_ms) : "-") + (p.is_current ? " current" : ""));
    }
    return out;
}

class ZedRemoteList : public ::testing::Test {
protected:
    fs::path registry_file() const { return dir.path() / "zed_remote_projects.json"; }
    fs::path db() const { return dir.path() / "state_5.sqlite"; }

    void remember(std::string host, std::string path, std::int64_t time, std::string label = "") {
        auto target = zed_remote::split_ssh_authority(host);
        zed_remote::SshTarget t{target->user, target->host, target->port};
        m_entries.push_back(registry::project_from_parts("h-reg", t, path, *zed_remote::build_zed_remote_url(t, path),
                                                         label, registry::ZedRemoteProjectSource::codex_remote_project,
                                                         time, true));
        ASSERT_TRUE(registry::write_registry_projects(registry_file(), m_entries));
    }

    std::vector<std::string> list(const std::optional<json::Value>& state, const json::Value& payload = json::Value::object()) {
        auto r = registry::list_zed_remote_projects_from_optional_state(state, payload, registry_file(), db());
        if (!r) return {r.error().message()};
        return lines(*r);
    }

    testsupport::TempDir dir;
    std::vector<ZedRemoteProject> m_entries;
};

const char* const kConnections = R"([
    {"hostId": "h1", "sshHost": "dev@box-one"},
    {"hostId": "h2", "sshHost": "box-two", "sshPort": "2222"},
    {"hostId": "hbad", "sshHost": "bad host"}
])";

}  // namespace

TEST_F(ZedRemoteList, WithoutStateOnlyTheRegistry) {
    remember("dev@box-one", "/b", 20);
    remember("dev@box-one", "/a", 10);
    EXPECT_EQ(list(std::nullopt), (std::vector<std::string>{"recent /b h-reg b 20", "recent /a h-reg a 10"}))
        << "registry order, source recent and not current whatever the file says";
}

TEST_F(ZedRemoteList, SourcesMergeInOrder) {
    remember("dev@box-one", "/srv/shared", 99, "mine");
    remember("box-two:2222", "/registry/only", 50);
    sqlite_exec(db(), "CREATE TABLE threads(id TEXT, cwd);"
                      "INSERT INTO threads VALUES('t1','/srv/shared/sub'),('t2','  '),('t3','relative'),"
                      "('t4',7),('t5','/srv/shared'),('t6','/nowhere');");
    json::Value state = json::Value::parse(R"({
      "selected-remote-host-id": "",
      "remote-projects": [
        {"id": "a", "hostId": "h1", "remotePath": "/srv/a", "name": "Alpha"},
        {"id": "b", "hostId": "h1", "remotePath": "/srv/shared", "label": "Shared", "name": "ignored"},
        {"id": "c", "hostId": "h2", "remotePath": "/srv/c"},
        {"id": "r", "hostId": "h1", "remotePath": "rel"},
        {"id": "e", "hostId": "", "remotePath": "/srv/e"},
        {"id": "x", "hostId": "hbad", "remotePath": "/srv/x"}
      ],
      "project-order": ["b", "a"],
      "thread-workspace-root-hints": {
        "t-a": "/srv/a",
        "t-hint": {"remoteWorkspaceRoot": "/srv/c/deep", "remoteHostId": "h2"},
        "t-e": {"path": "/srv/e/src"},
        "t-num": 5,
        "t-rel": {"cwd": "rel", "hostId": "h1"}
      }
    })");
    state["codex-managed-remote-connections"] = json::Value::parse(kConnections);
    EXPECT_EQ(list(state), (std::vector<std::string>{
                               "codexRemoteProject /srv/shared h1 Shared 99",
                               "codexRemoteProject /srv/a h1 Alpha -",
                               "codexRemoteProject /srv/c h2 c -",
                               "threadWorkspaceHint /srv/c/deep h2 deep -",
                               "sqliteThreadCwd /srv/shared/sub h1 sub -",
                               "recent /registry/only h-reg only 50",
                           }))
        << "project-order first; relative, host-less and unresolvable projects left out; the registry's "
           "time joins the Codex project; the hint under a host-less project is left out";

    // With a selected host the current thread leads, and host-less paths fall back to it.
    state["selected-remote-host-id"] = "h2";
    auto with_current = list(state);
    ASSERT_FALSE(with_current.empty());
    EXPECT_EQ(with_current.front(), "currentThread /srv/c h2 c - current");
    EXPECT_EQ(std::count(with_current.begin(), with_current.end(), "sqliteThreadCwd /nowhere h2 nowhere -"), 1);
}

TEST_F(ZedRemoteList, CurrentThreadFromThePayload) {
    json::Value state = {{"codex-managed-remote-connections", json::Value::parse(kConnections)},
                         {"remote-projects", json::Value::parse(R"([{"id":"p","hostId":"h1","remotePath":"/srv/p"}])")}};
    EXPECT_EQ(list(state), (std::vector<std::string>{"codexRemoteProject /srv/p h1 p -"}))
        << "no payload and no selected host: no current thread";
    EXPECT_EQ(list(state, {{"session_id", "x"}, {"cwd", " /srv/p "}}),
              (std::vector<std::string>{"currentThread /srv/p h1 p - current"}))
        << "the Codex project folds into the current thread's record";
    EXPECT_EQ(list(state, {{"hostId", "hbad"}, {"path", "/srv/p"}}), (std::vector<std::string>{"codexRemoteProject /srv/p h1 p -"}))
        << "a failed request only drops the current-thread entry";
}

TEST_F(ZedRemoteList, DatabaseGivesAtMostEightyDirectories) {
    std::string sql = "CREATE TABLE threads(id TEXT, cwd TEXT);";
    for (int i = 0; i < 100; ++i) sql += "INSERT INTO threads VALUES('t" + std::to_string(i) + "','/w/" + std::to_string(i) + "');";
    sqlite_exec(db(), sql);
    json::Value state = {{"codex-managed-remote-connections", json::Value::parse(kConnections)},
                         {"selected-remote-host-id", "h1"}};
    auto all = registry::list_zed_remote_projects_from_optional_state(state, json::Value::object(), registry_file(), db());
    ASSERT_TRUE(all);
    // The current thread is the last resort's "Cannot determine ..." here, so only the database lists.
    EXPECT_EQ(all->size(), 80u);
}

TEST_F(ZedRemoteList, BrokenRegistryFailsTheWholeList) {
    write_file(registry_file(), R"({"projects":[{"id":"x"}]})");
    json::Value state = {{"codex-managed-remote-connections", json::Value::parse(kConnections)},
                         {"remote-projects", json::Value::parse(R"([{"id":"p","hostId":"h1","remotePath":"/srv/p"}])")}};
    EXPECT_EQ(list(state), (std::vector<std::string>{"Cannot parse Tessalo Zed remote project registry"}));
}

TEST_F(ZedRemoteList, HostForPath) {
    const json::Value state = json::Value::parse(R"({
      "selected-remote-host-id": "sel",
      "remote-projects": [{"id":"1","hostId":"","remotePath":"/home/dev/proj"},{"id":"2","hostId":"h2","remotePath":"/home"}]
    })");
    EXPECT_EQ(registry::host_id_for_remote_path("hint", state, "/home/dev/proj/src"), "hint");
    EXPECT_EQ(registry::host_id_for_remote_path("", state, "/home/dev/proj/src"), "")
        << "the first holding project's empty host id is the answer, even with a selected host";
    EXPECT_EQ(registry::host_id_for_remote_path("", state, "/home/other"), "h2");
    EXPECT_EQ(registry::host_id_for_remote_path("", state, "/opt"), "sel");
}
