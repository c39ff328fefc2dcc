// Hostile bridge input through the built tessalo-invoke: texts holding U+0000 (which every C
// interface below would cut short) are refused before any command runs.

#include <gtest/gtest.h>

#include "support/invoke.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;

TEST(HostileInput, PathsKeysAndUrlsHoldingNulAreRefusedAsInvalidArguments) {
    struct Case {
        std::string command;
        std::string args;
        std::string key;
    };
    const std::vector<Case> cases = {
        {"save_settings", R"({"settings":{"codexAppPath":"/tmp/x\u0000/etc/passwd"}})", "settings"},
        {"save_settings",
         R"({"settings":{"relayProfiles":[{"id":"p1","name":"p","baseUrl":"https://r.example/v1","apiKey":"sk-abc\u0000def"}]}})",
         "settings"},
        {"select_macos_codex", R"({"path":"/Applications/Codex.app\u0000/../evil"})", "path"},
        {"open_external_url", R"x({"url":"https://example.com/\u0000javascript:alert(1)"})x", "url"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        testsupport::TempDir home;
        auto r = testsupport::run_invoke({c.command, c.args}, home.path());
        EXPECT_EQ(r.exit_code, 2) << "a bridge rejection: " << r.out;
        EXPECT_NE(r.err.find("invalid args `" + c.key + "` for command `" + c.command +
                             "`: text holds the NUL character U+0000"),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(fs::exists(home.path() / ".davaz-irozuvo-rorave" / "settings.json")) << "nothing is stored";
    }
}
