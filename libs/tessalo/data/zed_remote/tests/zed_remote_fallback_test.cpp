// The open request of the current Codex thread, from the desktop state and the session
// databases of a private Codex home.

#include <gtest/gtest.h>

#include "support/sqlite_fixture.hpp"
#include "support/temp_home.hpp"
#include "tessalo/data/zed_remote/zed_remote_fallback.hpp"

namespace {

namespace fallback = zed_remote::fallback;
using testsupport::sqlite_exec;

const char* const kState = R"({
  "selected-remote-host-id": "",
  "codex-managed-remote-connections": [
    {"hostId": "h1", "sshHost": "dev@box-one"},
    {"hostId": "h2", "sshHost": "box-two:2222", "sshUser": "ops"},
    {"hostId": "hbad", "sshHost": "bad]"}
  ],
  "remote-projects": [
    {"id": "p2", "hostId": "h2", "remotePath": "/srv/two"},
    {"id": "p2", "hostId": "h1", "remotePath": "/srv/one-of-p2"},
    {"id": "p3", "hostId": "", "remotePath": "/srv"},
    {"id": "p4", "hostId": "h1", "remotePath": "relative"},
    {"id": "root", "hostId": "h1", "remotePath": "/"},
    "not an object"
  ],
  "thread-workspace-root-hints": {
    "local:abc": {"workspaceRoot": "/home/dev/abc", "remoteHostId": "h2"},
    "plain": " /home/dev/plain ",
    "nohost": {"path": "/srv/app/src"},
    "bad": {"hostId": "hbad", "cwd": "/x"},
    "missing": {"hostId": "h404", "cwd": "/x"}
  }
})";

json::Value state(std::string_view selected = "") {
    auto s = json::Value::parse(kState);
    s["selected-remote-host-id"] = std::string(selected);
    return s;
}

/// "hostId|user@host:port|path" of the request, or the error's text.
std::string request_text(const json::Value& s, std::string_view host, std::string_view thread, std::string_view root,
                         std::string_view project) {
    auto r = fallback::fallback_open_request_from_global_state_with_context(s, host, thread, root, project);
    if (!r) return r.error().message();
    const auto& ssh = (*r)["ssh"];
    return (*r)["hostId"].get<std::string>() + "|" + ssh["user"].get<std::string>() + "@" + ssh["host"].get<std::string>() +
           ":" + (ssh["port"].is_null() ? "-" : ssh["port"].dump()) + "|" + (*r)["path"].get<std::string>();
}

}  // namespace

TEST(ZedRemoteFallback, RequestTable) {
    testsupport::TempHome home;
    sqlite_exec(home.codex_home() / "state_5.sqlite",
                "CREATE TABLE threads(id TEXT, cwd TEXT);"
                "INSERT INTO threads VALUES('t-db','  /srv/two/from-db '),('t-empty',''),('t-int',42);");
    const struct {
        std::string selected, host, thread, root, project, result;
    } cases[] = {
        // Hints under "local:abc" are found for "abc"; the hint's host is "remoteHostId".
        {"", "", "abc", "", "", "h2|ops@box-two:2222|/home/dev/abc"},
        {"", "", "local:abc", "", "", "h2|ops@box-two:2222|/home/dev/abc"},
        {"", "", "  local:plain", "", "", "Remote host id is required"},
        {"h1", "", "local:plain", "", "", "h1|dev@box-one:-|/home/dev/plain"},
        // A given root and no host: the hint's host, else the selected host, else the first
        // ordered project holding the path ("/srv" of p3 has an empty host id).
        {"", "", "abc", "/srv/app", "", "h2|ops@box-two:2222|/srv/app"},
        {"h1", "", "", "/srv/app", "", "h1|dev@box-one:-|/srv/app"},
        {"", "", "", "/srv/two/x", "", "h2|ops@box-two:2222|/srv/two/x"},
        {"", "", "", "/srv/app", "", "Remote host id is required"},
        {"", "", "", "/elsewhere", "", "Remote host id is required"},
        // The session database gives the folder of a thread (prefix stripped).
        {"", "", "local:t-db", "", "", "h2|ops@box-two:2222|/srv/two/from-db"},
        {"", "h1", "t-empty", "", "", "h1|dev@box-one:-|/srv/one-of-p2"},
        {"", "h1", "t-int", "", "", "h1|dev@box-one:-|/srv/one-of-p2"},
        // Project ids: a path, then the first of that id on the host (any host without one).
        {"", "h1", "", "", "/given/path", "h1|dev@box-one:-|/given/path"},
        {"", "h1", "", "", "p2", "h1|dev@box-one:-|/srv/one-of-p2"},
        {"", "", "", "", "p2", "h2|ops@box-two:2222|/srv/two"},
        {"", "", "", "", "p4", "Cannot determine remote workspace or file for Zed"},
        {"", "", "", "", "p3", "Remote host id is required"},
        // A relative root is not refused: the hint and the databases are not consulted.
        {"", "h1", "abc", "relative/root", "", "h1|dev@box-one:-|/srv/one-of-p2"},
        // Last resort: the first ordered project of the host with an absolute path.
        {"h1", "", "", "", "", "h1|dev@box-one:-|/srv/one-of-p2"},
        {"", "", "", "", "", "h2|ops@box-two:2222|/srv/two"},
        {"", "h404", "", "", "", "Cannot determine remote workspace or file for Zed"},
        // The host's own connection decides.
        {"", "", "bad", "", "", "Invalid SSH host"},
        {"", "", "missing", "", "", "Cannot resolve remote SSH host for this file"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(request_text(state(c.selected), c.host, c.thread, c.root, c.project), c.result)
            << "selected=" << c.selected << " host=" << c.host << " thread=" << c.thread << " root=" << c.root
            << " project=" << c.project;
    }
}

TEST(ZedRemoteFallback, OrderedProjects) {
    const auto s = json::Value::parse(R"({
      "remote-projects": [{"id": "a"}, {"id": "b"}, {"id": "c"}, {"id": 7}, {"x": 1}],
      "project-order": ["b", "a", "zz", "b", 7, null]
    })");
    std::vector<std::string> ids;
    for (const auto& p : fallback::ordered_remote_projects_from_global_state(s)) ids.push_back(p.dump());
    EXPECT_EQ(ids, (std::vector<std::string>{R"({"id":"b"})", R"({"id":"a"})", R"({"id":"b"})", R"({"id":7})",
                                             R"({"x":1})", R"({"id":"c"})"}))
        << "a repeated entry adds the project again; null picks the first project without an id";
    EXPECT_TRUE(fallback::ordered_remote_projects_from_global_state(json::Value::array()).empty());
}

TEST(ZedRemoteFallback, SqliteLookups) {
    testsupport::TempHome home;
    const auto dev = home.codex_home() / "sqlite" / "codex-dev.db";
    const auto state5 = home.codex_home() / "state_5.sqlite";
    sqlite_exec(dev, "CREATE TABLE threads(id TEXT, cwd TEXT); INSERT INTO threads VALUES('t1', '   ');");
    sqlite_exec(state5, "CREATE TABLE threads(id TEXT, cwd TEXT); INSERT INTO threads VALUES('t1', '/from/state5');");
    EXPECT_EQ(fallback::workspace_root_from_sqlite("local:t1"), "/from/state5")
        << "an empty cwd in the first database moves on to the next";
    EXPECT_EQ(fallback::workspace_root_from_sqlite("t1", dev), "");
    EXPECT_EQ(fallback::workspace_root_from_sqlite("local:", state5), "");
    EXPECT_EQ(fallback::workspace_root_from_sqlite_path(home.codex_home() / "none.sqlite", "t1"), "");
    EXPECT_FALSE(std::filesystem::exists(home.codex_home() / "none.sqlite")) << "no database is created";
    EXPECT_EQ(fallback::workspace_root_from_sqlite_path(home.codex_home(), "t1"), "") << "a folder is not a database";
    EXPECT_EQ(fallback::strip_local_prefix(" local: x"), " x") << "the rest is not trimmed again";
    EXPECT_EQ(fallback::strip_local_prefix("local"), "local");
}
