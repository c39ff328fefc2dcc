// Detection and removal of OPENAI_ variables on the environment snapshot.

#include "tessalo/core/env_conflicts/env_conflicts.hpp"

#include <gtest/gtest.h>

#include "tessalo/platform/clock.hpp"
#include "tessalo/platform/env.hpp"
#include "tessalo/platform/process.hpp"
#include "support/temp_home.hpp"

namespace {

class EnvConflictsTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto& [name, value] : platform::env::all()) {
            if (name.starts_with("OPENAI")) platform::env::remove(name);
        }
    }
    void TearDown() override {
        SetUp();
        platform::Clock::set_override(std::nullopt);
    }
    testsupport::TempDir dir;
};

std::vector<std::string> names_of(const std::vector<env_conflicts::EnvConflict>& list) {
    std::vector<std::string> out;
    for (const auto& c : list) out.push_back(c.name + (c.value_present ? "=set" : "=blank"));
    return out;
}

TEST_F(EnvConflictsTest, DetectsOnlyExactPrefixSortedWithValuePresence) {
    platform::env::set("OPENAI_API_KEY", "sk");
    platform::env::set("OPENAI_BASE_URL", " \t");
    platform::env::set("openai_api_key", "x");
    platform::env::set("OPENAI", "x");
    platform::env::set("OPENAIX", "x");
    platform::env::set("OPENAI_", "x");
    EXPECT_EQ(names_of(env_conflicts::detect_env_conflicts()),
              (std::vector<std::string>{"OPENAI_=set", "OPENAI_API_KEY=set", "OPENAI_BASE_URL=blank"}));
}

TEST_F(EnvConflictsTest, NormalisesRequestedNames) {
    EXPECT_EQ(env_conflicts::normalized_conflict_names({" OPENAI_B ", "OPENAI_A", "OPENAI_B", "PATH", "openai_c", "OPENAI"}),
              (std::vector<std::string>{"OPENAI_A", "OPENAI_B"}));
}

TEST_F(EnvConflictsTest, RemovalWritesTheBackupAndAChildNoLongerSeesTheVariable) {
    platform::env::set("OPENAI_API_KEY", "sk-secret");
    platform::env::set("OPENAI_KEEP", "1");
    platform::Clock::set_override(platform::Clock::Fixed{1700000000123, 0});
    auto backups = dir.path() / "state" / "backups";

    auto result = env_conflicts::remove_env_conflicts({" OPENAI_API_KEY", "OPENAI_API_KEY", "PATH", "OPENAI_UNSET"}, backups);
    ASSERT_TRUE(result) << result.error().message();
    ASSERT_EQ(result->removed.size(), 2u);
    EXPECT_EQ(result->removed[0].name, "OPENAI_API_KEY");
    EXPECT_TRUE(result->removed[0].removed_process);
    EXPECT_EQ(result->removed[1].name, "OPENAI_UNSET");
    EXPECT_FALSE(result->removed[1].removed_process);
    EXPECT_FALSE(result->removed[1].removed_user);

    auto file = backups / "env-conflicts-1700000000123.json";
    EXPECT_EQ(result->backup_path, file.string());
    std::string record = testsupport::read_file(file);
    EXPECT_EQ(record, "[\n  {\n    \"name\": \"OPENAI_API_KEY\",\n    \"source\": \"process\",\n    \"valuePresent\": true\n  }\n]");
    EXPECT_EQ(record.find("sk-secret"), std::string::npos);
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    EXPECT_FALSE(platform::env::contains("OPENAI_API_KEY"));
    EXPECT_TRUE(platform::env::contains("PATH"));
    auto child = platform::process::run("/usr/bin/env", {});
    ASSERT_TRUE(child) << child.error().message();
    EXPECT_EQ(child->out.find("OPENAI_API_KEY"), std::string::npos);
    EXPECT_NE(child->out.find("OPENAI_KEEP=1"), std::string::npos);
}

TEST_F(EnvConflictsTest, NotSetNamesGiveAnEmptyBackupAndEmptyRequestsWriteNothing) {
    auto backups = dir.path() / "backups";
    auto none = env_conflicts::remove_env_conflicts({"PATH", "openai_x"}, backups);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->removed.empty());
    EXPECT_FALSE(none->backup_path.has_value());
    EXPECT_FALSE(std::filesystem::exists(backups));

    auto unset = env_conflicts::remove_env_conflicts({"OPENAI_NOPE"}, backups);
    ASSERT_TRUE(unset);
    ASSERT_TRUE(unset->backup_path.has_value());
    EXPECT_EQ(testsupport::read_file(*unset->backup_path), "[]");
}

TEST_F(EnvConflictsTest, FailuresRemoveNothing) {
    platform::env::set("OPENAI_API_KEY", "sk");
    // A file where the backup folder should be.
    auto blocked = dir.path() / "backups";
    testsupport::write_file(blocked, "x");
    EXPECT_FALSE(env_conflicts::remove_env_conflicts({"OPENAI_API_KEY"}, blocked));
    EXPECT_TRUE(platform::env::contains("OPENAI_API_KEY"));

    // A name the platform cannot unset fails before anything is written or removed.
    auto refused = env_conflicts::remove_env_conflicts({"OPENAI_API_KEY", "OPENAI_A=B"}, dir.path() / "ok");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "环境变量名不能包含“=”或 NUL 字符：OPENAI_A=B");
    EXPECT_TRUE(platform::env::contains("OPENAI_API_KEY"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "ok"));
}

}  // namespace
