#include "tessalo/platform/clock.hpp"

#include <chrono>
#include <mutex>

namespace platform {
namespace {

struct OverrideState {
    std::mutex mutex;
    std::optional<Clock::Fixed> fixed;
};

OverrideState& override_state() {
    static OverrideState s;
    return s;
}

std::optional<Clock::Fixed> current_override() {
    auto& s = override_state();
    std::lock_guard lock(s.mutex);
    return s.fixed;
}

/// Whole seconds at or before `ms` (rounds towards minus infinity).
std::time_t floor_seconds(std::int64_t ms) {
    std::int64_t s = ms / 1000;
    if (ms % 1000 < 0) --s;
    return static_cast<std::time_t>(s);
}

}  // namespace

std::int64_t Clock::now_ms() {
    if (auto fixed = current_override()) return fixed->ms;
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::tm Clock::local_time(std::int64_t ms) {
    std::tm out{};
    if (auto fixed = current_override()) {
        const std::time_t shifted = floor_seconds(ms) + fixed->utc_offset_seconds;
        ::gmtime_r(&shifted, &out);
        out.tm_isdst = 0;
        out.tm_gmtoff = fixed->utc_offset_seconds;
        out.tm_zone = nullptr;
        return out;
    }
    const std::time_t seconds = floor_seconds(ms);
    ::localtime_r(&seconds, &out);
    return out;
}

std::tm Clock::local_now() { return local_time(now_ms()); }

void Clock::set_override(std::optional<Fixed> fixed) {
    auto& s = override_state();
    std::lock_guard lock(s.mutex);
    s.fixed = fixed;
}

}  // namespace platform
