#pragma once
// The wall clock: every read of the current date and time goes through here, so tests can
// fix it the way `Tools::set_override` fixes the tools. Deadlines and timeouts measure
// elapsed time with std::chrono::steady_clock instead and never come here.

#include <cstdint>
#include <ctime>
#include <optional>

namespace platform {

class Clock {
public:
    /// A fixed instant and the offset of local time from UTC at it (tests).
    struct Fixed {
        /// Milliseconds since the Unix epoch.
        std::int64_t ms = 0;
        /// Local time minus UTC, in seconds (28800 for UTC+8).
        std::int32_t utc_offset_seconds = 0;
    };

    /// Milliseconds since the Unix epoch (negative before it).
    [[nodiscard]] static std::int64_t now_ms();
    /// The local date and time at `ms` since the epoch, to the second (`tm_gmtoff` set).
    /// With an override in force, local time is UTC shifted by its offset.
    [[nodiscard]] static std::tm local_time(std::int64_t ms);
    /// `local_time(now_ms())`.
    [[nodiscard]] static std::tm local_now();

    /// Replaces what the clock answers (tests: a fixed instant and zone); none clears.
    static void set_override(std::optional<Fixed> fixed);
};

}  // namespace platform
