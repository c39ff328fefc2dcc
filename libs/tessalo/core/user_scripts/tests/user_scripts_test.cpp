#include "tessalo/core/user_scripts/user_scripts.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::write_file;
using user_scripts::UserScriptManager;

class UserScripts : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    fs::path builtin() const { return dir.path() / "bin" / "user_scripts"; }
    fs::path user() const { return dir.path() / "config" / "Tessalo" / "user_scripts"; }
    fs::path config() const { return dir.path() / "config" / "Tessalo" / "user_scripts.json"; }
    UserScriptManager manager() const { return {builtin(), user(), config()}; }

    json::Value inventory() const {
        auto inv = manager().inventory();
        EXPECT_TRUE(inv) << (inv ? "" : inv.error().full());
        return inv ? *inv : json::Value();
    }
    static std::vector<std::string> keys(const json::Value& inv) {
        std::vector<std::string> out;
        for (const auto& s : inv["scripts"]) out.push_back(s["key"].get<std::string>());
        return out;
    }
};

TEST_F(UserScripts, BuiltinScriptsComeFirstEachFolderSortedWithoutCase) {
    for (const char* name : {"b.js", "A.js", ".js", "upper.JS", "notes.txt"}) write_file(builtin() / name, "//");
    write_file(user() / "0first.js", "//");
    fs::create_directories(user() / "folder.js");
    auto inv = inventory();
    EXPECT_EQ(keys(inv), (std::vector<std::string>{"builtin:A.js", "builtin:b.js", "user:0first.js", "user:folder.js"}))
        << "\".js\" has no extension, \".JS\" is another one; a folder named like a script is listed";
    EXPECT_EQ(json::write_compact(inv["scripts"][0]),
              R"({"key":"builtin:A.js","name":"A.js","source":"builtin","enabled":true,"status":"not_loaded","error":"",)"
              R"("market_id":"","version":"","installed":false,"source_url":"","homepage":""})");
    EXPECT_EQ(inv["builtin_dir"], builtin().string());
    EXPECT_EQ(inv["user_dir"], user().string());
}

TEST_F(UserScripts, ListingCreatesTheUserFolderAndToleratesAMissingBuiltinOne) {
    const mode_t old = ::umask(0);
    auto inv = inventory();
    ::umask(old);
    EXPECT_TRUE(fs::is_directory(user()));
    for (const auto& folder : {user(), user().parent_path()}) {
        struct stat st {};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u) << folder << ": private even under umask 000 (scripts run in the console)";
    }
    EXPECT_TRUE(inv["scripts"].empty());
    EXPECT_FALSE(fs::exists(config())) << "listing never writes the configuration";
}

TEST_F(UserScripts, UserFolderThatCannotBeCreatedIsTheInventoryError) {
    write_file(dir.path() / "config" / "Tessalo", "a file where the folder goes");
    auto inv = manager().inventory();
    ASSERT_FALSE(inv);
    EXPECT_EQ(inv.error().message(), "failed to create user scripts directory " + user().string());
}

TEST_F(UserScripts, ConfigurationReadingRules) {
    write_file(user() / "a.js", "//");
    write_file(user() / "b.js", "//");
    write_file(user() / "c.js", "//");
    write_file(config(), R"({"enabled": false, "extra": 1,
        "scripts": {"user:a.js": "no", "user:b.js": false, "user:b.js": true},
        "market": {
          "user:a.js": {"id": " m-1 ", "name": "Named", "version": "1.0", "script_url": "https://s/a.js", "installed_at": "t"},
          "user:b.js": {"id": "m-2", "script_url": "https://s/b.js"},
          "user:c.js": {"id": "m-3", "version": "2", "script_url": "  "},
          "user:gone.js": {"id": "m-4", "version": "3", "script_url": "https://s/gone.js"}
        }})");
    auto config_read = manager().load_config();
    EXPECT_FALSE(config_read.enabled);
    EXPECT_EQ(config_read.scripts, (std::map<std::string, bool>{{"user:b.js", true}}))
        << "a string switch is dropped; a repeated key keeps its last value";
    ASSERT_EQ(config_read.market.size(), 2u) << "records without a version or with a blank script_url are dropped";
    EXPECT_EQ(config_read.market.at("user:a.js").id, "m-1") << "texts are trimmed";

    auto inv = inventory();
    ASSERT_EQ(inv["scripts"].size(), 3u);
    for (const auto& s : inv["scripts"]) {
        EXPECT_EQ(s["status"], "disabled") << "the global switch is off";
        EXPECT_EQ(s["enabled"], true) << "each script's own switch stays on";
    }
    EXPECT_EQ(json::write_compact(inv["scripts"][0]),
              R"({"key":"user:a.js","name":"a.js","source":"user","enabled":true,"status":"disabled","error":"",)"
              R"("market_id":"m-1","version":"1.0","installed":true,"source_url":"https://s/a.js","homepage":""})")
        << "name and installed_at never appear";

    for (const char* broken : {"", "not json", "[1]", "\xEF\xBB\xBF{\"enabled\":false}", "{\"enabled\":\xff}"}) {
        write_file(config(), broken);
        EXPECT_EQ(manager().load_config(), user_scripts::UserScriptConfig{}) << "defaults for: " << broken;
    }
}

TEST_F(UserScripts, SavedFileIsPrettyWithoutTrailingNewlineAndMarketOnlyWhenKept) {
    write_file(config(), R"({"scripts": {"user:x.js": 1}, "market": {"user:z.js": {"id": "i", "version": "v", "script_url": "u"}}})");
    auto saved = manager().set_script_enabled("user:y.js", false);
    ASSERT_TRUE(saved) << saved.error().full();
    EXPECT_EQ(read_file(config()),
              "{\n  \"enabled\": true,\n  \"scripts\": {\n    \"user:y.js\": false\n  },\n  \"market\": {\n"
              "    \"user:z.js\": {\n      \"id\": \"i\",\n      \"name\": \"\",\n      \"version\": \"v\",\n"
              "      \"script_url\": \"u\",\n      \"homepage\": \"\",\n      \"installed_at\": \"\"\n    }\n  }\n}");
    ASSERT_TRUE(manager().delete_user_script("user:z.js"));
    EXPECT_EQ(read_file(config()), "{\n  \"enabled\": true,\n  \"scripts\": {\n    \"user:y.js\": false\n  }\n}");
}

}  // namespace
