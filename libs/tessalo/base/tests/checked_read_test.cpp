#include "tessalo/base/checked_read.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_home.hpp"

namespace fs = std::filesystem;
using testsupport::write_file;

namespace {

TEST(CheckedRead, RefusesWhatIsNotAnOrdinaryFileOfOurs) {
    testsupport::TempDir dir;
    const auto& d = dir.path();
    write_file(d / "plain", "bytes");
    write_file(d / "big", std::string(2000, 'x'));
    write_file(d / "foreign", "theirs");
    ASSERT_EQ(::chown((d / "foreign").c_str(), 4242, 4242), 0) << "tests run as root";
    fs::create_symlink(d / "plain", d / "link");
    fs::create_directories(d / "folder");
    ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);

    struct Case {
        std::string name;
        tessalo::CheckedRead options;
        std::string error_part;  // empty: read succeeds
    };
    const tessalo::CheckedRead strict{.max_bytes = 1000, .refuse_links = true, .require_owner = true};
    const Case cases[] = {
        {"plain", strict, ""},
        {"link", strict, "是符号链接"},
        {"link", {.max_bytes = 1000, .refuse_links = false}, ""},
        {"folder", strict, "不是普通文件"},
        {"fifo", strict, "不是普通文件"},
        {"big", strict, "超过 1000 字节"},
        {"foreign", strict, "不属于当前用户"},
        {"foreign", {.max_bytes = 1000}, ""},
        {"missing", strict, "(os error 2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // In a child with an alarm: a FIFO that blocked the open would hang the test run.
        pid_t pid = ::fork();
        if (pid == 0) {
            ::alarm(5);
            auto r = tessalo::read_checked(d / c.name, c.options);
            bool as_expected = c.error_part.empty() ? r.has_value()
                                                    : !r && r.error().full().find(c.error_part) != std::string::npos;
            ::_exit(as_expected ? 0 : 1);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status)) << "the read must never wait";
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    auto missing = tessalo::read_checked_optional(d / "missing", strict);
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing) << "a missing file is none";
    EXPECT_EQ(tessalo::read_checked_optional(d / "plain", strict).value(), std::optional<std::string>("bytes"));
}

}  // namespace
