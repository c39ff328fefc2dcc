// The device token as the keychain tool prints it (fake tools in the tool folder).

#include <gtest/gtest.h>

#include "tessalo/core/diagnostic_upload/diagnostic_upload.hpp"
#include "tessalo/platform/tools.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;

class DeviceTokenTool : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Tools::set_override(platform::Tools::compiled().set_tool_dir(m_dir.path()));
    }
    void TearDown() override { platform::Tools::set_override(std::nullopt); }

    void tool(const std::string& name, const std::string& script) {
        testsupport::write_file(m_dir.path() / name, "#!/bin/sh\n" + script + "\n");
        fs::permissions(m_dir.path() / name, fs::perms(0755));
    }

    testsupport::TempDir m_dir;
};

TEST_F(DeviceTokenTool, SecurityOutputs) {
    const std::string token(43, 'T');
    const struct {
        std::string script;
        std::string token;  // empty: an error
        std::string error;
    } cases[] = {
        {"printf '%s\\n' " + token, token, ""},
        // The same token as UTF-16LE, line feed included.
        {"printf '" + [&] {
             std::string s;
             for (char c : token + "\n") s += std::string(1, c == '\n' ? '\\' : c) + (c == '\n' ? "n" : "") + "\\000";
             return s;
         }() + "'",
         token, ""},
        {"head -c 1025 /dev/zero | tr '\\000' a", "", "invalid diagnostic upload credential length"},
        {"printf ''", "", "invalid diagnostic upload credential length"},
        {"printf '%s' " + std::string(31, 'x'), "", "invalid diagnostic upload token length"},
        {"echo 'no such item' >&2; exit 44", "", "diagnostic upload credential is unavailable"},
        {"kill -9 $$", "", "diagnostic upload credential is unavailable"},
    };
    for (const auto& c : cases) {
        tool("security", c.script);
        auto r = diagnostic_credentials::load_upload_token();
        if (!c.token.empty()) {
            ASSERT_TRUE(r) << c.script << ": " << r.error().full();
            EXPECT_EQ(*r, c.token);
        } else {
            ASSERT_FALSE(r) << c.script;
            EXPECT_EQ(r.error().message(), c.error) << c.script;
        }
    }
}

TEST_F(DeviceTokenTool, SecretServiceWhereNoSecurityToolExists) {
    const std::string token(40, 's');
    tool("secret-tool", "[ \"$1 $2 $3\" = 'lookup service PelloryAssistant/DiagnosticUpload' ] || exit 3\nprintf '%s' " +
                            token);
    auto r = diagnostic_credentials::load_upload_token();
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_EQ(*r, token);
    tool("secret-tool", "exit 1");
    EXPECT_EQ(diagnostic_credentials::load_upload_token().error().message(),
              "diagnostic upload credential is unavailable");
}

}  // namespace
