#pragma once
// The rates of the legacy progress report: counters per second since the previous report of the
// process, whichever connection asked for it.

#include <cstdint>

namespace net {

// A wall-clock reading in microseconds.
using Wall_clock = std::int64_t (*)();

// The local wall clock (the UTC clock shifted by the local zone's offset), in microseconds.
std::int64_t local_wall_microseconds();

// Evaluations and generations per second, finite.
struct Progress_rates {
    float evaluations_per_sec = 0.0f;  // evaluations since the previous report, per second
    float generations_per_sec = 0.0f;  // generations since the previous report, per second
};

// The counter change per second over ms milliseconds, each factor in single precision and the
// arithmetic in double; 0 when that is infinite or NaN, as it is whenever ms is 0.
float per_second(std::int64_t change, std::int64_t ms) noexcept;

// The previous report: when it was made and the counters it saw.
class Progress_sample {
public:
    // Makes the first sample at the clock's next reading with counters 0, unless there is one.
    void begin(Wall_clock clock);
    // The rates from the previous sample to (now, evaluations, generations), which then becomes
    // the previous sample. Whole milliseconds count; a change over less than one gives rates 0.
    Progress_rates advance(std::int64_t now, std::int64_t evaluations, std::int64_t generations);
    // Whether a report has made the sample yet.
    bool exists() const noexcept { return exists_; }

private:
    bool exists_ = false;
    std::int64_t time_ = 0;
    std::int64_t evaluations_ = 0;
    std::int64_t generations_ = 0;
};

// The sample every legacy connection of the process shares; touched on the network thread only.
Progress_sample& process_progress_sample();

// count x 64 computed in 64 bits and clamped to the 32-bit range.
std::int32_t reported_population(std::int64_t count) noexcept;

}  // namespace net
