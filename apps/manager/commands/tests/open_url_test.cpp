#include "manager/commands/open_url.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tessalo/platform/endpoints.hpp"
#include "tessalo/platform/tools.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

/// A tool folder whose `xdg-open` records its arguments, one per line, in `record`.
class FakeOpener : public ::testing::Test {
protected:
    void SetUp() override {
        m_record = m_dir.path() / "opened.txt";
        install_script("#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + m_record.string() + ".tmp' && mv '" +
                       m_record.string() + ".tmp' '" + m_record.string() + "'\n");
        platform::Tools::set_override(platform::Tools::compiled().set_tool_dir(m_dir.path()));
    }
    void TearDown() override { platform::Tools::set_override(std::nullopt); }

    void install_script(const std::string& text) {
        auto path = m_dir.path() / "xdg-open";
        testsupport::write_file(path, text);
        ::chmod(path.c_str(), 0755);
    }

    /// What the opener received, once it has run.
    std::string recorded() {
        for (int i = 0; i < 500 && !fs::exists(m_record); ++i) std::this_thread::sleep_for(10ms);
        return fs::exists(m_record) ? testsupport::read_file(m_record) : std::string("<never ran>");
    }

    testsupport::TempDir m_dir;
    fs::path m_record;
};

TEST_F(FakeOpener, TrimmedLinkIsOpenedAndAnswered) {
    auto outcome = commands::open_external_url("\u3000 https://x \n");
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.message, "已在系统浏览器打开链接。");
    EXPECT_EQ(json::write_compact(outcome.payload), R"({"url":"https://x"})");
    EXPECT_EQ(recorded(), "https://x\n") << "the opener gets the trimmed link as its only argument";
}

TEST_F(FakeOpener, BareSchemePassesTheCheck) {
    EXPECT_TRUE(commands::open_external_url("http://").ok);
    EXPECT_EQ(recorded(), "http://\n");
}

TEST_F(FakeOpener, OtherSchemesAreRefusedAndNothingStarts) {
    for (const char* link : {"ftp://x", "HTTPS://x", "Http://x", "file:///etc/passwd", "mailto:a@b", "example.com", ""}) {
        auto outcome = commands::open_external_url(link);
        EXPECT_FALSE(outcome.ok) << link;
        EXPECT_EQ(outcome.message, "只允许打开 http 或 https 链接。") << link;
        EXPECT_TRUE(outcome.payload.is_null()) << "no payload fields: " << link;
    }
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(fs::exists(m_record));
}

TEST_F(FakeOpener, OpenerThatCannotStartIsAFailedAnswer) {
    install_script("#!/nonexistent/interpreter\n");
    auto outcome = commands::open_external_url("https://x");
    EXPECT_FALSE(outcome.ok);
    EXPECT_TRUE(outcome.message.starts_with("打开链接失败：启动系统浏览器失败：")) << outcome.message;
    EXPECT_NE(outcome.message.find("os error"), std::string::npos) << outcome.message;
    EXPECT_EQ(json::write_compact(outcome.payload), R"({"url":"https://x"})");
}

TEST_F(FakeOpener, SkillPageOpensTheHubPageOfAValidId) {
    const std::string page = platform::Endpoints::current().skills_hub + "/skills/9999999999";
    ASSERT_TRUE(page.starts_with("https://")) << page;
    auto outcome = commands::open_skill_page("9999999999");
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.message, "已打开 Skill 详情页。");
    EXPECT_EQ(json::write_compact(outcome.payload), R"({"url":")" + page + R"("})");
    EXPECT_EQ(recorded(), page + "\n");
}

TEST_F(FakeOpener, SkillIdsThatAreNotPlainNumbersAreRefused) {
    for (const char* id : {"", "0", "012", "12345678901", "12a", " 12", "１２", "-1"}) {
        auto outcome = commands::open_skill_page(id);
        EXPECT_FALSE(outcome.ok) << id;
        EXPECT_EQ(outcome.message, "Skill ID 无效，无法打开详情。") << id;
        EXPECT_TRUE(outcome.payload.is_null()) << "no payload members: " << id;
    }
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(fs::exists(m_record)) << "nothing was opened";
}

TEST_F(FakeOpener, SkillPageWhoseOpenerCannotStartKeepsTheUrl) {
    install_script("#!/nonexistent/interpreter\n");
    auto outcome = commands::open_skill_page("42");
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.message, "打开 Skill 详情失败，请重试。") << "the opener's own error is not passed on";
    EXPECT_EQ(json::write_compact(outcome.payload),
              R"({"url":")" + platform::Endpoints::current().skills_hub + R"(/skills/42"})");
}

}  // namespace
