#pragma once
// The linear-fitting worker's deadline. Time is read from the monotonic clock, so changes of the
// wall clock neither end a run early nor prolong it, and only whole elapsed seconds count: a
// limit of s seconds ends the work once s + 1 seconds have passed.

#include <cstdint>
#include <limits>

namespace evo {

// Microseconds of a run's start before any run has started.
inline constexpr std::int64_t fit_clock_not_set = std::numeric_limits<std::int64_t>::min();

// The monotonic clock in microseconds.
std::int64_t fit_clock_now() noexcept;

// Whether a run that started at start has passed its limit at now (all in microseconds). A run
// that never started has no deadline.
constexpr bool fit_time_limit_passed(std::int64_t start, std::int64_t now, std::int64_t limit) noexcept {
    if (start == fit_clock_not_set) return false;
    constexpr std::int64_t second = 1000000;
    const std::int64_t whole_seconds = (now - start) / second * second;
    return limit < whole_seconds;
}

}  // namespace evo
