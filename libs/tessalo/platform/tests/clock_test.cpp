// platform::Clock: the real clock, and the fixed instant and zone tests put in its place.
#include "tessalo/platform/clock.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using platform::Clock;

class ClockTest : public ::testing::Test {
protected:
    void TearDown() override { Clock::set_override(std::nullopt); }
};

TEST_F(ClockTest, RealClockFollowsTheSystemClock) {
    using namespace std::chrono;
    const auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    const auto now = Clock::now_ms();
    const auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
}

TEST_F(ClockTest, OverrideFixesTheInstantAndTheLocalTime) {
    struct Case {
        Clock::Fixed fixed;
        int year, month, day, hour, minute, second, weekday;
    };
    const Case cases[] = {
        // 2023-11-14 22:13:20.123 UTC, seen from UTC+8 the next morning.
        {{1'700'000'000'123, 8 * 3600}, 2023, 11, 15, 6, 13, 20, 3},
        {{1'700'000'000'999, 0}, 2023, 11, 14, 22, 13, 20, 2},
        {{1'700'000'000'000, -5 * 3600}, 2023, 11, 14, 17, 13, 20, 2},
        // Before the epoch the second rounds down, not towards zero.
        {{-1, 0}, 1969, 12, 31, 23, 59, 59, 3},
    };
    for (const auto& c : cases) {
        Clock::set_override(c.fixed);
        EXPECT_EQ(Clock::now_ms(), c.fixed.ms);
        const std::tm t = Clock::local_now();
        EXPECT_EQ(t.tm_year + 1900, c.year) << c.fixed.ms;
        EXPECT_EQ(t.tm_mon + 1, c.month) << c.fixed.ms;
        EXPECT_EQ(t.tm_mday, c.day) << c.fixed.ms;
        EXPECT_EQ(t.tm_hour, c.hour) << c.fixed.ms;
        EXPECT_EQ(t.tm_min, c.minute) << c.fixed.ms;
        EXPECT_EQ(t.tm_sec, c.second) << c.fixed.ms;
        EXPECT_EQ(t.tm_wday, c.weekday) << c.fixed.ms;
        EXPECT_EQ(t.tm_gmtoff, c.fixed.utc_offset_seconds) << c.fixed.ms;
    }
    Clock::set_override(std::nullopt);
    EXPECT_GT(Clock::now_ms(), 1'700'000'000'000) << "clearing the override brings the real clock back";
}

}  // namespace
