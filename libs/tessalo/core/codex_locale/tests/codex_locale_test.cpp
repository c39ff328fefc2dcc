#include "tessalo/core/codex_locale/codex_locale.hpp"

#include <gtest/gtest.h>

#include "support/temp_home.hpp"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The lines that differ between two texts of the same line count.
std::vector<std::pair<std::string, std::string>> changed_lines(const std::string& a, const std::string& b) {
    auto la = lines_of(a), lb = lines_of(b);
    EXPECT_EQ(la.size(), lb.size());
    std::vector<std::pair<std::string, std::string>> out;
    for (std::size_t i = 0; i < std::min(la.size(), lb.size()); ++i)
        if (la[i] != lb[i]) out.emplace_back(la[i], lb[i]);
    return out;
}

const std::string fixture = R"(# my Codex settings
model = "gpt-5"   # keep this comment
approval_policy = 'on-request'

[desktop]
# language of the window
locale = "en-US"  # set by me
theme = "dark"

[projects."/home/me/work"]
trust_level = "trusted"

[mcp_servers.docs]
command = "npx"
args = ["-y", "docs-server"]
)";

}  // namespace

TEST(CodexLocale, ChangesOnlyTheDesktopLocaleLine) {
    testsupport::TempDir codex;
    testsupport::write_file(codex.path() / "config.toml", fixture);
    ASSERT_EQ(codex_locale::ensure_codex_chinese_locale(codex.path()).value(), true);
    const auto after = testsupport::read_file(codex.path() / "config.toml");
    const auto diff = changed_lines(fixture, after);
    ASSERT_EQ(diff.size(), 1u) << after;
    EXPECT_EQ(diff[0].first, R"(locale = "en-US"  # set by me)");
    EXPECT_EQ(diff[0].second, R"(locale = "zh-CN"  # set by me)");

    EXPECT_EQ(codex_locale::ensure_codex_chinese_locale(codex.path()).value(), false) << "already set: no write";
    EXPECT_EQ(testsupport::read_file(codex.path() / "config.toml"), after);
}

TEST(CodexLocale, OverrideRemovedAndTableAdded) {
    testsupport::TempDir codex;
    const std::string text = "model = \"m\"\nlocaleOverride = \"en\"\n\n[tools]\nweb = true\n";
    testsupport::write_file(codex.path() / "config.toml", text);
    ASSERT_EQ(codex_locale::ensure_codex_chinese_locale(codex.path()).value(), true);
    const auto after = testsupport::read_file(codex.path() / "config.toml");
    EXPECT_EQ(after.find("localeOverride"), std::string::npos);
    EXPECT_EQ(after.rfind("model = \"m\"\n", 0), 0u) << "the rest stays as written";
    EXPECT_NE(after.find("[tools]\nweb = true\n"), std::string::npos);
    EXPECT_NE(after.find("[desktop]"), std::string::npos);
    EXPECT_NE(after.find("locale = \"zh-CN\""), std::string::npos);

    // zh-CN already there but an override present: still written, override gone.
    testsupport::write_file(codex.path() / "config.toml", "localeOverride = \"en\"\n[desktop]\nlocale = \"zh-CN\"\n");
    EXPECT_EQ(codex_locale::ensure_codex_chinese_locale(codex.path()).value(), true);
    EXPECT_EQ(testsupport::read_file(codex.path() / "config.toml"), "[desktop]\nlocale = \"zh-CN\"\n");
}

TEST(CodexLocale, MissingFileAndHomeAreCreated) {
    testsupport::TempDir base;
    const auto home = base.path() / "not-yet" / ".codex";
    ASSERT_EQ(codex_locale::ensure_codex_chinese_locale(home).value(), true);
    EXPECT_NE(testsupport::read_file(home / "config.toml").find("locale = \"zh-CN\""), std::string::npos);
}

TEST(CodexLocale, Refusals) {
    testsupport::TempDir codex;
    const auto path = codex.path() / "config.toml";
    for (const std::string text : {"desktop = \"x\"\n", "desktop = { locale = \"en\" }\n", "[[desktop]]\nx = 1\n"}) {
        testsupport::write_file(path, text);
        auto r = codex_locale::ensure_codex_chinese_locale(codex.path());
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().message(), "Codex config [desktop] is not a table in " + path.string());
        EXPECT_EQ(testsupport::read_file(path), text) << "nothing written";
    }
    testsupport::write_file(path, "[.]\n");
    auto broken = codex_locale::ensure_codex_chinese_locale(codex.path());
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message(), "failed to parse Codex config " + path.string());

    fs::remove(path);
    fs::create_directory(path);
    EXPECT_EQ(codex_locale::ensure_codex_chinese_locale(codex.path()).error().message(),
              "failed to read Codex config " + path.string());
}
