#include "tessalo/core/codex_home/codex_home.hpp"

#include <gtest/gtest.h>

#include "tessalo/platform/env.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;

TEST(CodexHome, DefaultIsDotCodexInHome) {
    testsupport::TempHome home;
    EXPECT_EQ(codex_home::default_codex_home_dir(), home.home() / ".codex");
}

TEST(CodexHome, CodexHomeVariableRules) {
    testsupport::TempHome home;
    fs::create_directories(home.home() / "elsewhere");
    testsupport::write_file(home.home() / "a-file", "x");
    fs::create_symlink(home.home() / "elsewhere", home.home() / "link");
    struct Case {
        std::string value;
        fs::path expected;
        const char* why;
    };
    const std::vector<Case> cases = {
        {(home.home() / "elsewhere").string(), home.home() / "elsewhere", "an existing folder is used"},
        {(home.home() / "link").string(), home.home() / "link", "links are followed but the raw value is kept"},
        {(home.home() / "missing").string(), home.home() / ".codex", "a missing folder is ignored"},
        {(home.home() / "a-file").string(), home.home() / ".codex", "a file is ignored"},
        {"", home.home() / ".codex", "empty is ignored"},
        {"   ", home.home() / ".codex", "blank is ignored"},
        {"\xE3\x80\x80", home.home() / ".codex", "an ideographic space is blank too"},
    };
    for (const auto& c : cases) {
        platform::env::set("CODEX_HOME", c.value);
        EXPECT_EQ(codex_home::default_codex_home_dir(), c.expected) << c.why;
    }
    platform::env::remove("CODEX_HOME");
}
