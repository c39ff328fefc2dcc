// cc-switch providers read from a database built in the test from SQL text.

#include "tessalo/core/ccs_import/ccs_import.hpp"

#include <gtest/gtest.h>
#include <algorithm>
#include <sqlite3.h>

#include "manager/commands/ccs_commands.hpp"
#include "manager/commands/relay_commands.hpp"
#include "tessalo/core/relay_config/profile_catalog.hpp"
#include "tessalo/core/settings_store/settings_store.hpp"
#include "support/temp_home.hpp"
#include "tessalo/core/toml_edit/toml_edit.hpp"

namespace fs = std::filesystem;

namespace {

const char* k_schema =
    "CREATE TABLE providers (id TEXT, app_type TEXT, name TEXT, settings_config TEXT, sort_index INTEGER,"
    " created_at INTEGER);";

void make_db(const fs::path& path, const std::string& inserts) {
    fs::create_directories(path.parent_path());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    std::string sql = std::string(k_schema) + inserts;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    std::string message = err ? err : "";
    sqlite3_free(err);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << message;
}

std::string row(const std::string& id, const std::string& name, const std::string& settings,
                const std::string& sort = "NULL", int created = 1, const std::string& app = "codex") {
    auto quote = [](std::string s) {
        std::string out = "'";
        for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
        return out + "'";
    };
    return "INSERT INTO providers VALUES (" + quote(id) + "," + quote(app) + "," + (name == "NULL" ? name : quote(name)) +
           "," + quote(settings) + "," + sort + "," + std::to_string(created) + ");";
}

std::vector<std::string> ids_of(const std::vector<ccs_import::CcsProviderImport>& list) {
    std::vector<std::string> out;
    for (const auto& p : list) out.push_back(p.source_id);
    return out;
}

class CcsImportTest : public ::testing::Test {
protected:
    testsupport::TempHome home;
    fs::path db() const { return home.home() / ".cc-switch" / "cc-switch.db"; }
};

TEST_F(CcsImportTest, ListingOrderAndAppType) {
    const std::string s = R"({"base_url":"https://a.example/v1"})";
    make_db(db(), row("late", "L", s, "NULL", 1) + row("b", "B", s, "2", 5) + row("a2", "A", s, "2", 5) +
                      row("first", "F", s, "1", 9) + row("claude", "C", s, "0", 0, "claude") +
                      row("nourl", "N", R"({"base_url":"  "})", "0") + row("notjson", "J", "{oops", "0"));
    EXPECT_EQ(ccs_import::default_ccs_db_path(), db());
    auto list = ccs_import::list_codex_providers_from_default_db();
    ASSERT_TRUE(list) << list.error().message();
    EXPECT_EQ(ids_of(*list), (std::vector<std::string>{"first", "a2", "b", "late"}));
}

TEST_F(CcsImportTest, RowShapes) {
    make_db(db(),
            row("own", "Own", R"({"auth":{"OPENAI_API_KEY":"sk-own","x":1},"config":"model_provider = \"x\"\n[model_providers.x]\nbase_url = \"https://own.example/v1/\"\n"})", "1") +
                row("plain", "Plain", R"({"baseURL":"https://plain.example/","api_key":"k\"\\q"})", "2") +
                row("fmt", "Fmt", R"({"base_url":"https://f.example","api_format":" Chat_Completions "})", "3") +
                row("dot", "Dot", R"({"base_url":"https://d.example","api_format":"chat.completions"})", "4") +
                row("path", "Path", R"({"base_url":"https://p.example/v1/Chat/Completions"})", "5"));
    auto list = ccs_import::list_codex_providers_from_db(db());
    ASSERT_TRUE(list) << list.error().message();
    ASSERT_EQ(list->size(), 5u);
    const auto& own = (*list)[0];
    EXPECT_EQ(own.base_url, "https://own.example/v1");
    EXPECT_EQ(own.api_key, "sk-own");
    EXPECT_EQ(own.config_contents, "model_provider = \"x\"\n[model_providers.x]\nbase_url = \"https://own.example/v1/\"\n");
    EXPECT_EQ(own.auth_contents, "{\n  \"OPENAI_API_KEY\": \"sk-own\",\n  \"x\": 1\n}\n");
    const auto& plain = (*list)[1];
    EXPECT_EQ(plain.protocol, "responses");
    EXPECT_EQ(plain.config_contents,
              "model_provider = \"Tessalo\"\n\n[model_providers.Tessalo]\nname = \"Tessalo\"\nwire_api = \"responses\"\n"
              "requires_openai_auth = true\nbase_url = \"https://plain.example\"\n"
              "experimental_bearer_token = \"k\\\"\\\\q\"\n");
    EXPECT_EQ(plain.auth_contents, "{\n  \"OPENAI_API_KEY\": \"k\\\"\\\\q\"\n}\n");
    EXPECT_EQ((*list)[2].protocol, "chatCompletions");
    EXPECT_NE((*list)[2].config_contents.find("wire_api = \"chat\""), std::string::npos);
    EXPECT_EQ((*list)[3].protocol, "responses");
    EXPECT_EQ((*list)[4].protocol, "chatCompletions");
}

TEST_F(CcsImportTest, ControlCharactersStillGiveValidToml) {
    make_db(db(), row("ctl", "Bad\tname\x01", "{\"base_url\":\"https://c.example/\\u0001x\",\"apiKey\":\"k\\n\\u007f\\\"\"}"));
    auto list = ccs_import::list_codex_providers_from_db(db());
    ASSERT_TRUE(list) << list.error().message();
    ASSERT_EQ(list->size(), 1u);
    auto doc = toml_edit::Document::parse((*list)[0].config_contents);
    ASSERT_TRUE(doc) << doc.error().message() << "\n" << (*list)[0].config_contents;
    EXPECT_NE((*list)[0].config_contents.find(R"(experimental_bearer_token = "k\n\u007F\"")"), std::string::npos);
}

TEST_F(CcsImportTest, ANullNameFailsTheWholeListing) {
    const std::string s = R"({"base_url":"https://a.example"})";
    make_db(db(), row("good", "G", s, "1") + row("bad", "NULL", s, "2"));
    auto list = ccs_import::list_codex_providers_from_db(db());
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().message(), "Invalid column type Null at index: 1, name: name");
    auto loaded = commands::load_ccs_providers();
    EXPECT_EQ(loaded.status, "failed");
    EXPECT_EQ(loaded.message, "读取 cc-switch 供应商配置失败：Invalid column type Null at index: 1, name: name");
    EXPECT_EQ(loaded.payload["providers"], json::Value::array());
    EXPECT_EQ(commands::import_ccs_providers().status, "failed");
    EXPECT_FALSE(fs::exists(home.state_dir() / "settings.json"));
}

TEST_F(CcsImportTest, MissingAndUnopenableDatabases) {
    auto none = commands::load_ccs_providers();
    EXPECT_EQ(none.status, "ok");
    EXPECT_EQ(none.message, "已读取 cc-switch Codex 供应商配置：0 个。");
    EXPECT_EQ(none.payload["dbPath"], db().string());
    EXPECT_EQ(commands::import_ccs_providers().message, "没有新的 cc-switch 供应商配置需要导入。");

    fs::create_directories(db());  // a folder where the file should be
    auto folder = commands::load_ccs_providers();
    EXPECT_EQ(folder.status, "failed");
    EXPECT_TRUE(folder.message.starts_with("读取 cc-switch 供应商配置失败：")) << folder.message;
}

TEST_F(CcsImportTest, ProfilesFromProviders) {
    std::set<std::string> taken{"ccs-hello-world"};
    ccs_import::CcsProviderImport p{"Hello World!!", " Relay（ccswitch） ", "https://r.example", "k", "chatCompletions",
                                    "cfg", "auth"};
    auto profile = ccs_import::relay_profile_from_ccs(p, taken);
    EXPECT_EQ(profile.id, "ccs-hello-world-2");
    EXPECT_EQ(profile.name, "Relay（ccswitch）");
    EXPECT_EQ(profile.relay_mode, settings::RelayMode::pure_api);
    EXPECT_EQ(profile.protocol, settings::RelayProtocol::chat_completions);
    EXPECT_EQ(profile.upstream_base_url, "https://r.example");
    EXPECT_EQ(profile.config_contents, "cfg");
    p.source_id = "!!?";
    EXPECT_EQ(ccs_import::relay_profile_from_ccs(p, {}).id, "ccs-provider");
    p.source_id = "中转 A";
    EXPECT_EQ(ccs_import::relay_profile_from_ccs(p, {}).id, "ccs-a");

    EXPECT_EQ(ccs_import::ccs_import_key(" My Relay(ccswitch) ", " HTTPS://X.example// "), "my relay\nhttps://x.example");
    EXPECT_EQ(ccs_import::extract_toml_string_value("a = 1\n base_url='x' \r\nbase_url = \"y\"", "base_url"), "x");
    EXPECT_EQ(ccs_import::extract_toml_string_value("base_url =\nbase_url = \"y\"", "base_url"), std::nullopt);
    EXPECT_EQ(ccs_import::extract_toml_string_value("base_url = \"open\nbase_url = \"y\"", "base_url"), std::nullopt);
    // A text that parses is read as TOML.
    EXPECT_EQ(ccs_import::extract_toml_string_value(
                  "note = \"\"\"\nbase_url = \"in-a-string\"\n\"\"\"\nmodel_provider = \"p\" # mine\n"
                  "model_providers.q.base_url = \"q\"\nmodel_providers.p.base_url = \"p\"  # the relay\n",
                  "base_url"),
              "p");
    EXPECT_EQ(ccs_import::extract_toml_string_value("model_providers = { p = { wire_api = \"chat\" } }\n", "wire_api"), "chat");
}

TEST_F(CcsImportTest, ImportingTwiceAddsThenNothing) {
    const std::string s1 = R"({"base_url":"https://one.example/v1","apiKey":"k1"})";
    const std::string s2 = R"({"base_url":"https://two.example/v1","apiKey":"k2"})";
    const std::string s3 = R"({"base_url":"https://hand.example","apiKey":"k3"})";
    make_db(db(), row("one", "One", s1, "1") + row("two", "Two（ccswitch）", s2, "2") + row("two-again", "two", s2, "3") +
                      row("hand", "Hand", s3, "4"));
    // A hand-made profile with the same name and URL keeps a provider out.
    settings::BackendSettings stored = settings::BackendSettings::defaults();
    settings::RelayProfile hand;
    hand.id = "mine";
    hand.name = " HAND ";
    hand.relay_mode = settings::RelayMode::mixed_api;
    hand.config_contents = "model_provider = \"h\"\n\n[model_providers.h]\nbase_url = \"https://HAND.example/\"\n";
    stored.relay_profiles.push_back(hand);
    ASSERT_TRUE(settings_store::SettingsStore::default_store().save(stored));

    auto first = commands::import_ccs_providers();
    EXPECT_EQ(first.status, "ok") << first.message;
    EXPECT_EQ(first.message, "已从 cc-switch 导入供应商配置：2 个。");
    auto loaded = settings_store::SettingsStore::default_store().load();
    ASSERT_TRUE(loaded);
    std::vector<std::string> names;
    for (const auto& p : loaded->relay_profiles) names.push_back(p.id + "|" + p.name);
    EXPECT_EQ(names, (std::vector<std::string>{"default|默认中转", "mine| HAND ", "ccs-one|One（ccswitch）",
                                               "ccs-two|Two（ccswitch）"}));
    EXPECT_EQ(first.payload["settings"]["relayProfiles"].size(), 4u);

    auto second = commands::import_ccs_providers();
    EXPECT_EQ(second.status, "ok");
    EXPECT_EQ(second.message, "没有新的 cc-switch 供应商配置需要导入。");
    EXPECT_EQ(settings_store::SettingsStore::default_store().load()->relay_profiles.size(), 4u);
}

TEST_F(CcsImportTest, LongNamesGiveDistinctIdsThatNameACatalogFile) {
    // cc-switch may use the name as the row's id: two 100,000-character ones that differ
    // only in their last character.
    const std::string stem(99'999, 'a');
    const std::string s = R"({"base_url":"https://r.example/v1","apiKey":"k"})";
    make_db(db(), row(stem + "1", stem + "1", s, "1") + row(stem + "2", stem + "2", s, "2"));
    auto imported = commands::import_ccs_providers();
    ASSERT_EQ(imported.status, "ok") << imported.message;

    auto loaded = settings_store::SettingsStore::default_store().load();
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->relay_profiles.size(), 3u);
    const auto& one = loaded->relay_profiles[1];
    const auto& two = loaded->relay_profiles[2];
    EXPECT_NE(one.id, two.id) << "the cut ids keep a hash of the whole source id";
    for (const auto* p : {&one, &two}) {
        EXPECT_TRUE(p->id.starts_with("ccs-aaaa")) << p->id;
        EXPECT_LE(p->id.size() + std::string("-2147483647").size(), relay_config::k_max_catalog_profile_id_bytes)
            << "room is left for the number that keeps the id apart from a taken one: " << p->id;
    }
    EXPECT_EQ(one.name, stem + "1（ccswitch）") << "the display name is kept whole";
    EXPECT_EQ(ccs_import::relay_profile_from_ccs({"short id", "n", "u", "", "responses", "", ""}, {}).id, "ccs-short-id")
        << "ids that fit are not touched";

    // Switching to one writes the home; its catalog file name must be one the file system takes.
    settings::BackendSettings target = *loaded;
    target.active_relay_id = two.id;
    auto switched = commands::switch_relay_profile(target, "default");
    EXPECT_EQ(switched.status, "ok") << switched.message;
    EXPECT_EQ(settings_store::SettingsStore::default_store().load()->active_relay_id, two.id);
}

}  // namespace

namespace {

TEST_F(CcsImportTest, ControlCharactersInNamesBecomeSpacesAndAreTrimmed) {
    struct Case {
        const char* id;
        const char* name_sql;  // an SQL expression: NUL and DEL cannot be written as a literal
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"nul", "CAST(X'5265006c6179' AS TEXT)", "Re lay"},
        {"edges", "CAST(X'0a0952656c61790d7f' AS TEXT)", "Relay"},
        {"inner-tab", "'A' || char(9) || 'B'", "A B"},
        {"plain", "'  中转  '", "中转"},
    };
    std::string inserts;
    for (const auto& c : cases)
        inserts += std::string("INSERT INTO providers VALUES ('") + c.id + "','codex'," + c.name_sql +
                   ",'{\"base_url\":\"https://r.example/v1\",\"apiKey\":\"k\"}',NULL,1);";
    make_db(db(), inserts);
    auto list = ccs_import::list_codex_providers_from_db(db());
    ASSERT_TRUE(list) << list.error().message();
    ASSERT_EQ(list->size(), cases.size());
    for (const auto& c : cases) {
        auto it = std::find_if(list->begin(), list->end(), [&](const auto& p) { return p.source_id == c.id; });
        ASSERT_NE(it, list->end()) << c.id;
        EXPECT_EQ(it->name, c.expected) << c.id << ": a control character in a stored name made the settings unreadable";
    }
}

}  // namespace
