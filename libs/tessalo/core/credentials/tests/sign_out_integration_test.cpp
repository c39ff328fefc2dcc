// Sign-out with the real cloud writer: the key leaves the Codex home, the record and the
// credential store, whichever folder CODEX_HOME names.

#include <gtest/gtest.h>

#include "tessalo/core/connection_record/connection_record.hpp"
#include "tessalo/core/credentials/assistant_account.hpp"
#include "tessalo/core/credentials/assistant_credentials.hpp"
#include "tessalo/core/cloud_connection/cloud_connection.hpp"
#include "tessalo/core/native_catalog/native_catalog.hpp"
#include "tessalo/platform/endpoints.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;

namespace {

const std::string key = "sk-pellory-sign-out-0001";

struct SignOutFixture : ::testing::Test {
    testsupport::TempHome home;
    fs::path record() const { return connection_record::pellory_connection_path(); }

    void SetUp() override {
        json::Value session = json::parse_strict(R"({"accessToken":"t","account":{"id":"acct"}})").value();
        ASSERT_TRUE(credentials::account::save_session(session, home.codex_home(), record(),
                                                       cloud_connection::account_cleanup()));
        ASSERT_TRUE(credentials::store_api_key(key));
        testsupport::write_file(home.codex_home() / "config.toml", "# mine\nmodel = \"gpt-5\"\n");
        ASSERT_TRUE(cloud_connection::apply_with_catalog(
            home.codex_home(), home.home(), platform::Endpoints::current().approved_base_urls.at(0), key,
            {"gpt-5.5"}, "", native_catalog::embedded_catalog()));
        testsupport::write_file(record(), R"({"accountId":"acct"})");
        ASSERT_NE(everything_in(home.codex_home()).find(key), std::string::npos) << "the writer put the key in";
    }

    static std::string everything_in(const fs::path& dir) {
        std::string all;
        for (const auto& e : fs::recursive_directory_iterator(dir))
            if (e.is_regular_file()) all += testsupport::read_file(e.path());
        return all;
    }

    void expect_all_gone() {
        EXPECT_EQ(everything_in(home.codex_home()).find(key), std::string::npos) << "no copy of the key stays";
        EXPECT_FALSE(fs::exists(record()));
        EXPECT_EQ(credentials::account::load_session().value(), std::nullopt);
        for (const auto& e : fs::directory_iterator(home.state_dir() / "credentials"))
            EXPECT_EQ(testsupport::read_file(e.path()).find(key), std::string::npos) << e.path();
    }
};

}  // namespace

TEST_F(SignOutFixture, DefaultCodexHome) {
    auto outcome =
        credentials::account::clear_session(home.codex_home(), record(), cloud_connection::account_cleanup());
    ASSERT_TRUE(outcome) << outcome.error().full();
    EXPECT_FALSE(outcome->codex_home_elsewhere);
    expect_all_gone();
}

TEST_F(SignOutFixture, CodexHomeElsewhereStillCleansTheUsersOwn) {
    fs::create_directories(home.home() / "other-codex");
    auto outcome = credentials::account::clear_session(home.home() / "other-codex", record(),
                                                       cloud_connection::account_cleanup());
    ASSERT_TRUE(outcome) << outcome.error().full();
    EXPECT_TRUE(outcome->codex_home_elsewhere);
    expect_all_gone();
}
