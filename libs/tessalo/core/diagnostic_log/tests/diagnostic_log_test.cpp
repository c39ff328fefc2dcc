#include "tessalo/core/diagnostic_log/diagnostic_log.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "tessalo/core/paths/paths.hpp"
#include "tessalo/platform/clock.hpp"
#include "support/temp_home.hpp"

namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto nl = text.find('\n', start);
        if (nl == std::string::npos) {
            out.push_back(text.substr(start) + "<no newline>");
            break;
        }
        out.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return out;
}

std::vector<std::string> keys_of(const json::Value& v) {
    std::vector<std::string> out;
    for (const auto& [k, _] : v.items()) out.push_back(k);
    return out;
}

const std::vector<std::string> kRecordKeys{"timestamp_ms", "pid", "event", "detail"};

TEST(DiagnosticLog, FirstAppendCreatesTheFolderAndOneLine) {
    testsupport::TempHome home;
    const auto log = home.state_dir() / "tessalo.log";
    EXPECT_EQ(diagnostic_log::diagnostic_log_path(), log);
    const auto before = diagnostic_log::now_ms();
    ASSERT_TRUE(diagnostic_log::append_diagnostic_log("manager.start", {{"version", "0.1.42"}}));
    ASSERT_TRUE(diagnostic_log::append_diagnostic_log("manager.second", nullptr));

    auto lines = lines_of(testsupport::read_file(log));
    ASSERT_EQ(lines.size(), 2u);
    auto first = json::parse_strict(lines[0]);
    ASSERT_TRUE(first) << lines[0];
    EXPECT_EQ(keys_of(*first), kRecordKeys);
    EXPECT_EQ((*first)["event"], "manager.start");
    EXPECT_EQ((*first)["pid"], static_cast<std::uint32_t>(::getpid()));
    EXPECT_GE((*first)["timestamp_ms"].get<std::uint64_t>(), before);
    EXPECT_NE(lines[1].find("\"event\":\"manager.second\""), std::string::npos) << "appended in call order";
}

TEST(DiagnosticLog, LinesCarryTheClocksTime) {
    testsupport::TempHome home;
    platform::Clock::set_override(platform::Clock::Fixed{1'700'000'000'123, 8 * 3600});
    auto written = diagnostic_log::append_diagnostic_log("manager.start", nullptr);
    platform::Clock::set_override(platform::Clock::Fixed{-5, 0});
    auto before_epoch = diagnostic_log::append_diagnostic_log("manager.second", nullptr);
    platform::Clock::set_override(std::nullopt);
    ASSERT_TRUE(written);
    ASSERT_TRUE(before_epoch);
    auto lines = lines_of(testsupport::read_file(home.state_dir() / "tessalo.log"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with("{\"timestamp_ms\":1700000000123,")) << lines[0];
    EXPECT_TRUE(lines[1].starts_with("{\"timestamp_ms\":0,")) << "a clock before the epoch writes 0: " << lines[1];
}

TEST(DiagnosticLog, LineFormatEscapesOnlyWhatJsonRequires) {
    auto line = diagnostic_log::format_record(12, 34, "a\"b\\c\nd", {{"text", "中文/路径"}});
    EXPECT_EQ(line,
              "{\"timestamp_ms\":12,\"pid\":34,\"event\":\"a\\\"b\\\\c\\nd\",\"detail\":{\"text\":\"中文/路径\"}}\n");
}

TEST(DiagnosticLog, UnwritableLogReturnsTheIoError) {
    testsupport::TempHome home;
    testsupport::write_file(home.state_dir(), "a file where the folder should be");
    auto r = diagnostic_log::append_diagnostic_log("x", nullptr);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("(os error "), std::string::npos) << r.error().message();

    testsupport::TempDir dir;
    std::filesystem::create_directories(dir.path() / "tessalo.log");
    EXPECT_FALSE(diagnostic_log::append_diagnostic_log_at(dir.path() / "tessalo.log", "x", nullptr))
        << "a folder at the log's path";
}

TEST(DiagnosticLog, TwoProcessesNeverInterleaveLines) {
    testsupport::TempDir dir;
    const auto log = dir.path() / "state" / "tessalo.log";
    constexpr int kLines = 10000;
    // A detail large enough that a torn write would show.
    const std::string filler(300, 'x');

    std::vector<pid_t> children;
    for (int c = 0; c < 2; ++c) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int failures = 0;
            for (int i = 0; i < kLines; ++i)
                if (!diagnostic_log::append_diagnostic_log_at(log, "test.line", {{"seq", i}, {"filler", filler}}))
                    ++failures;
            ::_exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "every append succeeds";
    }

    auto lines = lines_of(testsupport::read_file(log));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(2 * kLines));
    std::map<std::uint32_t, int> next_seq;
    for (const auto& line : lines) {
        auto v = json::parse_strict(line);
        ASSERT_TRUE(v) << "a whole JSON object per line: " << line.substr(0, 120);
        ASSERT_EQ(keys_of(*v), kRecordKeys);
        auto pid = (*v)["pid"].get<std::uint32_t>();
        auto seq = (*v)["detail"]["seq"].get<int>();
        ASSERT_EQ(seq, next_seq[pid]) << "each process's lines keep their order";
        next_seq[pid] = seq + 1;
    }
    EXPECT_EQ(next_seq.size(), 2u);
}

}  // namespace
