#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <thread>

#include "tessalo/core/paths/paths.hpp"
#include "tessalo/core/settings_store/settings_store.hpp"
#include "support/temp_home.hpp"
#include "support/write_fault.hpp"

namespace {

namespace fs = std::filesystem;
using settings::BackendSettings;
using settings_store::SettingsStore;
using testsupport::read_file;
using testsupport::write_file;

class StoreTest : public ::testing::Test {
protected:
    testsupport::TempHome home;
    SettingsStore store = SettingsStore::default_store();
};

TEST_F(StoreTest, MissingFileGivesTheDefaultsAndCreatesNothing) {
    EXPECT_EQ(store.path(), home.state_dir() / "settings.json");
    auto loaded = store.load();
    ASSERT_TRUE(loaded) << loaded.error().full();
    EXPECT_EQ(*loaded, BackendSettings::defaults());
    EXPECT_FALSE(fs::exists(home.state_dir())) << "a load never writes";
}

TEST_F(StoreTest, UnparsableFileGivesNormalisedDefaultsAndStaysUntouched) {
    for (const char* text : {"{not json", "{\"codexAppPath\":\"a\",\"codexAppPath\":\"b\"}", "\xEF\xBB\xBF{}",
                             "{\"launchMode\":\"Relay\"}"}) {
        write_file(store.path(), text);
        auto loaded = store.load();
        ASSERT_TRUE(loaded) << text;
        EXPECT_EQ(*loaded, settings_store::normalize_settings_config_sections(BackendSettings::defaults())) << text;
        EXPECT_EQ(read_file(store.path()), text) << "the malformed file stays until the next save";
    }
}

// The relay switch asks the stored record which profile is live: only a file that reads as
// the record names one; its bytes are kept whatever they are, to be put back.
TEST_F(StoreTest, ReadStoredTellsARecordFromTheDefaultsStandingIn) {
    const struct {
        const char* name;
        std::optional<std::string> file;
        bool names_a_record;
    } cases[] = {
        {"missing", std::nullopt, false},
        {"not JSON", std::string("{not json"), false},
        {"not UTF-8", std::string("{\"activeRelayId\":\"\xff\"}"), false},
        {"a record", std::string("{\"activeRelayId\":\"b\"}"), true},
    };
    for (const auto& c : cases) {
        fs::remove_all(home.state_dir());
        if (c.file) write_file(store.path(), *c.file);
        auto stored = store.read_stored();
        ASSERT_TRUE(stored) << c.name << ": " << stored.error().full();
        EXPECT_EQ(stored->bytes, c.file) << c.name << ": the bytes to put back, as they are";
        EXPECT_EQ(stored->settings.has_value(), c.names_a_record) << c.name;
        if (stored->settings) {
            EXPECT_EQ(stored->settings->active_relay_id, "b") << c.name;
        }
    }
}

TEST_F(StoreTest, SaveAsStoredAnswersWhatALoadReadsBack) {
    BackendSettings s = BackendSettings::defaults();
    s.relay_common_config_contents = "model = \"m\"\n\n[mcp_servers.docs]\ncommand = \"docs\"\n";
    settings::RelayProfile legacy;
    legacy.id = "legacy";
    legacy.base_url = "https://legacy.example/v1";
    legacy.api_key = "sk-legacy";
    s.relay_profiles.push_back(legacy);
    auto saved = store.save_as_stored(s);
    ASSERT_TRUE(saved) << saved.error().full();
    auto loaded = store.load();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*saved, *loaded) << "the switch answers the saved settings without reading them again";
}

TEST_F(StoreTest, UnreadableFileIsAnError) {
    fs::create_directories(store.path());  // a folder where the file should be
    auto loaded = store.load();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message(), "failed to read settings " + store.path().string());
    fs::remove(store.path());
    write_file(store.path(), "{\"codexAppPath\":\"\xFF\"}");
    loaded = store.load();
    ASSERT_FALSE(loaded) << "bytes that are not UTF-8 are a read failure, not a parse failure";
    EXPECT_EQ(loaded.error().message(), "failed to read settings " + store.path().string());
}

TEST_F(StoreTest, SaveWritesThePrettyFilePrivatelyAndNormalised) {
    BackendSettings s;
    s.codex_extra_args = {"  --flag  ", "", "   "};
    s.codex_app_stepwise_max_items = 9;
    s.codex_app_stepwise_max_input_chars = 10;
    s.codex_app_stepwise_timeout_ms = 90000;
    s.codex_app_image_overlay_opacity = 0;
    s.codex_app_image_overlay_fit_mode = "Fill";
    s.codex_app_stepwise_api_key_env = "  ";
    s.codex_app_stepwise_base_url = " https://api.example.com/v1// ";
    s.codex_app_stepwise_api_key = " key ";
    s.relay_profiles[0].name = "中转一号";
    ASSERT_TRUE(store.save(s));

    std::string text = read_file(store.path());
    EXPECT_TRUE(text.starts_with("{\n  \"codexAppPath\": \"\",\n"));
    EXPECT_TRUE(text.ends_with("}")) << "no final newline";
    EXPECT_NE(text.find("中转一号"), std::string::npos) << "non-ASCII written raw";
    EXPECT_EQ(std::distance(fs::directory_iterator(store.path().parent_path()), fs::directory_iterator()), 1)
        << "no temporary file after a save";
    struct stat st {};
    ASSERT_EQ(::stat(store.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "settings.json holds API keys";

    auto back = store.load();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->codex_extra_args, std::vector<std::string>{"--flag"});
    EXPECT_EQ(back->codex_app_stepwise_max_items, 6);
    EXPECT_EQ(back->codex_app_stepwise_max_input_chars, 1000u);
    EXPECT_EQ(back->codex_app_stepwise_timeout_ms, 60000u);
    EXPECT_EQ(back->codex_app_image_overlay_opacity, 1);
    EXPECT_EQ(back->codex_app_image_overlay_fit_mode, "fit");
    EXPECT_EQ(back->codex_app_stepwise_api_key_env, "CODEX_STEPWISE_API_KEY");
    EXPECT_EQ(back->codex_app_stepwise_base_url, "https://api.example.com/v1");
    EXPECT_EQ(back->codex_app_stepwise_api_key, "key");
    EXPECT_EQ(s.codex_extra_args.size(), 3u) << "the caller's record is not changed";

    write_file(store.path(), R"({"codexExtraArgs":["  a  ",""]})");
    EXPECT_EQ(store.load()->codex_extra_args, (std::vector<std::string>{"  a  ", ""})) << "the list is cleaned on save only";
}

TEST_F(StoreTest, ASaveNeverChangesTheFileALinkInPlaceOfSettingsNames) {
    // settings.json as a link to a file elsewhere (a dotfiles folder): the save keeps the link
    // itself aside and never chmods, hard-links or writes its target.
    struct Case {
        const char* name;
        std::string target_text;
    };
    const std::vector<Case> cases = {
        {"target that does not load", "{not json"},
        {"target that loads", "{\"codexAppPath\":\"/opt/x\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home.state_dir());
        const fs::path elsewhere = home.home() / "dotfiles" / (std::string(c.name) + ".json");
        write_file(elsewhere, c.target_text);
        fs::permissions(elsewhere, fs::perms(0644));
        fs::create_directories(home.state_dir());
        fs::create_symlink(elsewhere, store.path());
        struct stat before {};
        ASSERT_EQ(::stat(elsewhere.c_str(), &before), 0);

        auto saved = store.save(BackendSettings::defaults());
        ASSERT_TRUE(saved) << saved.error().full();

        struct stat after {};
        ASSERT_EQ(::stat(elsewhere.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & 07777, 0644u) << "the target's mode is not the save's business";
        EXPECT_EQ(after.st_nlink, 1u) << "no hard link of the target was made";
        EXPECT_EQ(read_file(elsewhere), c.target_text);
        EXPECT_FALSE(fs::is_symlink(store.path())) << "the save wrote its own file in the state folder";
        std::vector<fs::path> kept;
        for (const auto& e : fs::directory_iterator(home.state_dir()))
            if (e.path().filename().string().starts_with("settings.json.broken-")) kept.push_back(e.path());
        ASSERT_EQ(kept.size(), 1u) << "the link is the broken entry, kept aside";
        EXPECT_TRUE(fs::is_symlink(kept[0]));
        EXPECT_EQ(fs::read_symlink(kept[0]), elsewhere) << "renamed aside as it was";
    }
}

TEST_F(StoreTest, FailedSaveLeavesTheOldFileWhole) {
    BackendSettings first;
    first.codex_app_path = "/first";
    ASSERT_TRUE(store.save(first));
    std::string before = read_file(store.path());
    // The temporary file cannot be written (the disk is full).
    testsupport::WriteFault fault(testsupport::WriteFault::fail_named("settings.json", tessalo::WriteStep::write, ENOSPC));
    BackendSettings second;
    second.codex_app_path = "/second";
    auto saved = store.save(second);
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().message().starts_with("failed to write temp file ")) << saved.error().full();
    EXPECT_EQ(read_file(store.path()), before);
}

TEST_F(StoreTest, ConcurrentSavesNeverTearTheFile) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([this, i] {
            BackendSettings s;
            s.codex_app_path = "/app/" + std::to_string(i);
            for (int round = 0; round < 10; ++round) EXPECT_TRUE(store.save(s));
        });
    }
    for (auto& t : threads) t.join();
    auto loaded = BackendSettings::from_text(read_file(store.path()));
    ASSERT_TRUE(loaded) << "the last completed save is whole";
    EXPECT_TRUE(loaded->codex_app_path.starts_with("/app/"));
    for (const auto& entry : fs::directory_iterator(home.state_dir()))
        EXPECT_EQ(entry.path().filename(), "settings.json") << "no temporary file is left behind";
}

TEST(SettingsSections, ContextTablesMoveAndTheFirstTableWins) {
    BackendSettings s;
    s.relay_common_config_contents =
        "[features]\nweb = true\n\n[mcp_servers.fs]\ncommand = \"npx\"\n# fs comment\n[tui]\ntheme = \"dark\"\n"
        "[skills.writer]\npath = \"moved\"\n[[profiles_list]]\nname = \"a\"\n[[profiles_list]]\nname = \"b\"\n";
    s.relay_context_config_contents = "[skills.writer]\npath = \"already here\"\n";
    auto n = settings_store::normalize_settings_config_sections(s);
    EXPECT_EQ(n.relay_common_config_contents,
              "[features]\nweb = true\n\n[tui]\ntheme = \"dark\"\n[[profiles_list]]\nname = \"a\"\n[[profiles_list]]\nname = "
              "\"b\"\n")
        << "plain tables and every array-of-tables element stay common";
    EXPECT_EQ(n.relay_context_config_contents,
              "[skills.writer]\npath = \"already here\"\n\n[mcp_servers.fs]\ncommand = \"npx\"\n# fs comment\n")
        << "moved tables follow the context text's own, and its own skills table wins";
    EXPECT_EQ(settings_store::normalize_settings_config_sections(n), n) << "normalising twice changes nothing";
}

}  // namespace

namespace {

TEST(StoreNul, ANulInAStoredStringIsReplacedOnLoad) {
    testsupport::TempHome home;
    const auto store = settings_store::SettingsStore::default_store();
    struct Case {
        const char* name;
        std::string stored;    // the JSON text of the profile's name as settings.json holds it
        std::string expected;  // the name as loaded
    };
    const std::vector<Case> cases = {
        {"a NUL escape", R"("a\u0000b")", "a\xEF\xBF\xBD" "b"},
        {"two of them", R"("\u0000\u0000")", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"an escaped backslash before u0000 is plain text", R"("x\\u0000")", "x\\u0000"},
        {"other control escapes stay", R"("t\u0001")", "t\x01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::write_file(store.path(), R"({"activeRelayId":"p","relayProfiles":[{"id":"p","name":)" + c.stored +
                                                  R"(,"relayMode":"mixedApi"}]})");
        auto loaded = store.load();
        ASSERT_TRUE(loaded) << loaded.error().full();
        ASSERT_EQ(loaded->relay_profiles.size(), 1u);
        EXPECT_EQ(loaded->relay_profiles[0].name, c.expected)
            << "the bridge refuses texts with U+0000: one stored NUL would make every answer with the settings fail";
        EXPECT_EQ(loaded->relay_profiles[0].name.find('\0'), std::string::npos) << "no NUL reaches an answer";
    }
    const std::string log = testsupport::read_file(home.state_dir() / "tessalo.log");
    EXPECT_NE(log.find("settings.nul_replaced"), std::string::npos) << "the repair is logged";
}

}  // namespace
