#include "tessalo/core/panic/panic_logger.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tessalo/core/runtime/runtime.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace std::chrono_literals;

std::vector<json::Value> log_lines(const testsupport::TempHome& home) {
    std::vector<json::Value> out;
    auto path = home.state_dir() / "tessalo.log";
    if (!std::filesystem::exists(path)) return out;
    std::istringstream in(testsupport::read_file(path));
    std::string line;
    while (std::getline(in, line)) out.push_back(json::Value::parse(line));
    return out;
}

TEST(PanicLogger, TaskPanicGoesToTheDiagnosticLogOnce) {
    testsupport::TempHome home;
    panic::set_sink(nullptr);
    panic::install_panic_logger();
    const int raise_line = __LINE__ + 1;
    runtime::spawn([] { panic::raise("设置失败：boom"); });
    std::vector<json::Value> lines;
    for (int i = 0; i < 500 && lines.empty(); ++i) {
        std::this_thread::sleep_for(10ms);
        lines = log_lines(home);
    }
    std::this_thread::sleep_for(50ms);
    lines = log_lines(home);
    ASSERT_EQ(lines.size(), 1u);
    const auto& record = lines[0];
    EXPECT_EQ(record["event"], "manager.panic");
    EXPECT_EQ(json::write_compact(record["detail"]).rfind(R"({"payload":"设置失败：boom","location":{"file":)", 0), 0u)
        << record.dump();
    EXPECT_EQ(record["detail"]["location"]["line"], raise_line);
    EXPECT_GT(record["detail"]["location"]["column"].get<int>(), 0);

    // The pool keeps serving after the panic.
    auto next = runtime::spawn_blocking([] { return 1; });
    EXPECT_EQ(next.get(), 1);
}

TEST(PanicLoggerDeathTest, UncaughtExceptionOnAThreadIsLoggedBeforeTheProcessEnds) {
    testsupport::TempHome home;
    GTEST_FLAG_SET(death_test_style, "fast");  // the child must share this HOME
    EXPECT_DEATH(
        {
            panic::set_sink(nullptr);
            panic::install_panic_logger();
            std::thread([] { throw std::runtime_error("thread died"); }).join();
        },
        "");
    auto lines = log_lines(home);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["event"], "manager.panic");
    EXPECT_EQ(lines[0]["detail"]["payload"], "thread died");
    EXPECT_TRUE(lines[0]["detail"]["location"].is_null());
}

}  // namespace
