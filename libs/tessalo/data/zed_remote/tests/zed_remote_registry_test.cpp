// Project records, the fold of two records of one project, and the registry file.

#include <gtest/gtest.h>

#include "tessalo/platform/clock.hpp"
#include "support/temp_home.hpp"
#include "tessalo/data/zed_remote/zed_remote_registry.hpp"

namespace {

namespace fs = std::filesystem;
namespace registry = zed_remote::registry;
using registry::ZedRemoteProject;
using registry::ZedRemoteProjectSource;
using testsupport::read_file;
using testsupport::write_file;

ZedRemoteProject record(std::string path, ZedRemoteProjectSource source, std::optional<std::int64_t> time,
                        std::string label = "", std::string host_id = "h1") {
    return registry::project_from_parts(host_id, {"dev", "box", std::nullopt}, path, "ssh://dev@box" + path, label,
                                        source, time, false);
}

class Registry : public ::testing::Test {
protected:
    void TearDown() override { platform::Clock::set_override(std::nullopt); }
    fs::path file() const { return dir.path() / "state" / "zed_remote_projects.json"; }

    testsupport::TempDir dir;
};

}  // namespace

TEST(ZedRemoteRecords, LabelsAndContainment) {
    EXPECT_EQ(registry::label_from_path("/home/dev/app/"), "app");
    EXPECT_EQ(registry::label_from_path("app"), "app");
    EXPECT_EQ(registry::label_from_path("/"), "/");
    EXPECT_EQ(registry::label_from_path("///"), "///");
    EXPECT_EQ(registry::label_from_path(""), "");

    const struct {
        std::string path, root;
        bool matches;
    } cases[] = {
        {"/srv/app/src", "/srv/app/", true}, {"/srv/app", "/srv/app", true},   {"/srv/app/", "/srv/app", true},
        {"/srv/application", "/srv/app", false}, {"/srv/app", "/", false},    {"/srv/app", "", false},
        {"/Srv/app", "/srv/app", false},      {"/srv", "/srv/app", false},
    };
    for (const auto& c : cases) EXPECT_EQ(registry::project_path_matches(c.path, c.root), c.matches) << c.path << " " << c.root;
}

TEST(ZedRemoteRecords, FromParts) {
    auto p = registry::project_from_parts(" h1 ", {"dev", "box", 22}, " /srv/app/", "ssh://x", "", ZedRemoteProjectSource::recent,
                                          5, true);
    EXPECT_EQ(p.id, registry::project_id({"dev", "box", 22}, "/srv/app/"));
    EXPECT_EQ(p.label, "app") << "the label comes from the path";
    EXPECT_EQ(p.host_id, "h1");
    EXPECT_EQ(p.path, "/srv/app/");
    EXPECT_EQ(p.source, "recent");
    EXPECT_EQ(json::write_compact(zed_remote::registry::to_json(p)),
              R"({"id":")" + p.id + R"(","label":"app","hostId":"h1","ssh":{"user":"dev","host":"box","port":22},)"
              R"("path":"/srv/app/","url":"ssh://x","source":"recent","lastOpenedAtMs":5,"isCurrent":true})");
    EXPECT_EQ(registry::project_from_parts("", {"dev", "box", 22}, "/a", "", " given ", ZedRemoteProjectSource::recent,
                                           std::nullopt, false)
                  .label,
              " given ")
        << "a given label is kept as it is";
}

TEST(ZedRemoteRecords, PushFolds) {
    // A "recent" entry met by a "currentThread" record takes source, label and host id,
    // keeps its own path and URL.
    std::vector<ZedRemoteProject> list{record("/srv/app", ZedRemoteProjectSource::recent, 5, "old", "h-old")};
    auto current = record("/srv/app", ZedRemoteProjectSource::current_thread, std::nullopt, "new", "h-new");
    current.url = "ssh://elsewhere";
    current.is_current = true;
    registry::push_project(list, current);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].source, "currentThread");
    EXPECT_EQ(list[0].label, "new");
    EXPECT_EQ(list[0].host_id, "h-new");
    EXPECT_EQ(list[0].url, "ssh://dev@box/srv/app");
    EXPECT_EQ(list[0].last_opened_at_ms, 5) << "an entry with a time met by a record without one keeps it";
    EXPECT_TRUE(list[0].is_current);

    std::vector<ZedRemoteProject> untimed{record("/a", ZedRemoteProjectSource::codex_remote_project, std::nullopt, "codex")};
    registry::push_project(untimed, record("/a", ZedRemoteProjectSource::recent, 7, "mine"));
    EXPECT_EQ(untimed[0].last_opened_at_ms, 7);
    EXPECT_EQ(untimed[0].label, "codex") << "a less preferred source changes no label";

    std::vector<ZedRemoteProject> recent{record("/a", ZedRemoteProjectSource::recent, 3, "first")};
    registry::push_project(recent, record("/a", ZedRemoteProjectSource::recent, 2, "second"));
    registry::push_project(recent, record("/b", ZedRemoteProjectSource::recent, 1));
    ASSERT_EQ(recent.size(), 2u);
    EXPECT_EQ(recent[0].label, "first");
    EXPECT_EQ(recent[0].last_opened_at_ms, 3) << "the later time stays";
    EXPECT_EQ(recent[1].path, "/b") << "a new project goes to the end";
}

TEST_F(Registry, ReadsBothFormsAndBlankFiles) {
    EXPECT_TRUE(registry::read_registry_projects(file())->empty()) << "a missing file is an empty registry";
    write_file(file(), " \n\t \n");
    EXPECT_TRUE(registry::read_registry_projects(file())->empty());
    write_file(file(), R"({"other": 1})");
    EXPECT_TRUE(registry::read_registry_projects(file())->empty()) << "no projects key reads as an empty list";

    const std::string one = json::write_compact(zed_remote::registry::to_json(record("/srv/app", ZedRemoteProjectSource::recent, 9)));
    write_file(file(), "[" + one + "]");
    auto bare = registry::read_registry_projects(file());
    ASSERT_TRUE(bare) << bare.error().message();
    ASSERT_EQ(bare->size(), 1u);
    ASSERT_TRUE(registry::write_registry_projects(file(), *bare));
    EXPECT_EQ(read_file(file()).substr(0, 19), "{\n  \"projects\": [\n ") << "the next write uses the object form";
    EXPECT_EQ(read_file(file()).back(), '}') << "no newline after the closing brace";
    EXPECT_FALSE(fs::exists(file().string() + ".tmp"));

    // The nine values as an array, a null time, and a missing time.
    write_file(file(), R"({"projects":[["zed-remote-project:1","l","h",["u","box",null],"/p","ssh://box/p","recent",null,false],)"
                       R"({"id":"i","label":"","hostId":"","ssh":{"user":"","host":"b","port":1},"path":"/","url":"u",)"
                       R"("source":"sqliteThreadCwd","isCurrent":true,"extra":[]}]})");
    auto mixed = registry::read_registry_projects(file());
    ASSERT_TRUE(mixed) << mixed.error().message();
    ASSERT_EQ(mixed->size(), 2u);
    EXPECT_FALSE((*mixed)[0].last_opened_at_ms);
    EXPECT_EQ((*mixed)[1].source, "sqliteThreadCwd") << "records are returned unchanged";
}

TEST_F(Registry, UnreadableFilesFailAndStayUntouched) {
    const std::string good = json::write_compact(zed_remote::registry::to_json(record("/srv/app", ZedRemoteProjectSource::recent, 9)));
    json::Value no_url = json::Value::parse(good);
    no_url.erase("url");
    json::Value bad_source = json::Value::parse(good);
    bad_source["source"] = "elsewhere";
    json::Value float_time = json::Value::parse(good);
    float_time["lastOpenedAtMs"] = 1.5;
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"{", "Cannot parse Tessalo Zed remote project registry"},
        {"[" + json::write_compact(no_url) + "]", "Cannot parse Tessalo Zed remote project registry"},
        {R"({"projects":[)" + json::write_compact(bad_source) + "]}", "Cannot parse Tessalo Zed remote project registry"},
        {R"({"projects":[)" + json::write_compact(float_time) + "]}", "Cannot parse Tessalo Zed remote project registry"},
        {R"({"projects":[],"projects":[]})", "Cannot parse Tessalo Zed remote project registry"},
        {R"({"projects":null})", "Cannot parse Tessalo Zed remote project registry"},
        {"[] x", "Cannot parse Tessalo Zed remote project registry"},
        {"\"projects\"", "Cannot parse Tessalo Zed remote project registry"},
        {"[\"\xff\"]", "Cannot read Tessalo Zed remote project registry"},
    };
    const json::Value payload = {{"ssh", {{"host", "box"}}}, {"path", "/srv/app"}};
    for (const auto& c : cases) {
        write_file(file(), c.text);
        auto read = registry::read_registry_projects(file());
        ASSERT_FALSE(read) << c.text;
        EXPECT_EQ(read.error().message(), c.error) << c.text;
        auto remembered = registry::remember_zed_remote_project(payload, std::nullopt, std::nullopt, file());
        ASSERT_FALSE(remembered);
        EXPECT_EQ(remembered.error().message(), c.error);
        EXPECT_EQ(json::write_compact(registry::forget_zed_remote_project_response({{"id", "x"}}, file())),
                  R"({"status":"failed","message":")" + c.error + R"("})");
        EXPECT_EQ(read_file(file()), c.text) << "a registry that does not read is left as it was";
    }

    fs::remove(file());
    fs::create_directories(file());
    auto folder = registry::read_registry_projects(file());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message(), "Cannot read Tessalo Zed remote project registry");
}

TEST_F(Registry, WriteFailureIsReported) {
    // The state folder's place is taken by a file: the parent cannot be created.
    write_file(dir.path() / "state", "x");
    auto written = registry::write_registry_projects(file(), {});
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), "Cannot write Tessalo Zed remote project registry");
    EXPECT_EQ(read_file(dir.path() / "state"), "x");
}

TEST_F(Registry, RememberKeepsTheNewestHundred) {
    std::vector<ZedRemoteProject> entries;
    for (int i = 0; i < 97; ++i) entries.push_back(record("/p" + std::to_string(i), ZedRemoteProjectSource::recent, 1000 - i));
    entries.push_back(record("/tie-a", ZedRemoteProjectSource::recent, 500));
    entries.insert(entries.begin() + 50, record("/untimed", ZedRemoteProjectSource::recent, std::nullopt));
    entries.push_back(record("/tie-b", ZedRemoteProjectSource::recent, 500));
    ASSERT_TRUE(registry::write_registry_projects(file(), entries));

    platform::Clock::set_override(platform::Clock::Fixed{2000, 0});
    const json::Value payload = {{"ssh", {{"host", "dev@box"}}}, {"path", " /new "}, {"hostId", " h9 "}, {"label", "N"}};
    auto remembered = registry::remember_zed_remote_project(payload, std::nullopt, std::nullopt, file());
    ASSERT_TRUE(remembered) << remembered.error().message();
    EXPECT_EQ(remembered->url, "ssh://dev@box/new");
    EXPECT_EQ(remembered->host_id, "h9");
    EXPECT_EQ(remembered->last_opened_at_ms, 2000);

    auto after = registry::read_registry_projects(file());
    ASSERT_TRUE(after);
    ASSERT_EQ(after->size(), 100u);
    EXPECT_EQ(after->front().path, "/new");
    EXPECT_EQ((*after)[98].path, "/tie-a") << "equal times keep their order";
    EXPECT_EQ((*after)[99].path, "/tie-b");
    for (const auto& p : *after) EXPECT_NE(p.path, "/untimed") << "an entry without a time sorts after every timed one";

    // Re-opening moves the project to the top, keeping its registered label and host id.
    platform::Clock::set_override(platform::Clock::Fixed{3000, 0});
    const json::Value again = {{"ssh", {{"host", "box"}, {"user", "dev"}}}, {"path", "/p7"}, {"label", "renamed"}};
    ASSERT_TRUE(registry::remember_zed_remote_project(again, std::nullopt, std::nullopt, file()));
    after = registry::read_registry_projects(file());
    EXPECT_EQ(after->front().path, "/p7");
    EXPECT_EQ(after->front().label, "p7");
    EXPECT_EQ(after->front().host_id, "h1");
    EXPECT_EQ(after->front().last_opened_at_ms, 3000);
    EXPECT_EQ(after->size(), 100u);

    platform::Clock::set_override(platform::Clock::Fixed{-5, 0});
    ASSERT_TRUE(registry::remember_zed_remote_project(again, std::nullopt, std::nullopt, file()));
    EXPECT_EQ(registry::read_registry_projects(file())->front().last_opened_at_ms, 3000)
        << "a clock before the epoch reads as 0 and never lowers a stored time";
}

TEST_F(Registry, Forget) {
    auto first = registry::forget_zed_remote_project_response({{"id", "zed-remote-project:0"}}, file());
    EXPECT_EQ(json::write_compact(first), R"({"status":"ok","removed":0})");
    EXPECT_EQ(read_file(file()), "{\n  \"projects\": []\n}") << "forget creates an empty registry";

    auto a = record("/a", ZedRemoteProjectSource::recent, 2);
    ASSERT_TRUE(registry::write_registry_projects(file(), {a, record("/b", ZedRemoteProjectSource::recent, 1), a}));
    EXPECT_EQ(json::write_compact(registry::forget_zed_remote_project_response({{"id", " " + a.id + " "}}, file())),
              R"({"status":"ok","removed":2})");
    EXPECT_EQ(registry::read_registry_projects(file())->size(), 1u);

    // Without an id the identity comes from "ssh" and "path".
    EXPECT_EQ(json::write_compact(registry::forget_zed_remote_project_response(
                  {{"ssh", {{"host", "box"}, {"user", "dev"}}}, {"path", "/b"}}, file())),
              R"({"status":"ok","removed":1})");
    EXPECT_EQ(json::write_compact(registry::forget_zed_remote_project_response({{"id", "  "}}, file())),
              R"({"status":"failed","message":"Cannot determine remote SSH host for this file"})");
}
