/*
 * Computes the legacy progress report's rates from a process-wide sample of the previous report,
 * reads the local wall clock and clamps the population figure to 32 bits. A report calls begin on
 * the shared sample and then advance with the current counters, which returns the rates and stores
 * the new sample.
 */
#include "server/lib/legacy/legacy_progress_rates.hpp"

#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>

namespace net {

std::int64_t local_wall_microseconds() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::int64_t utc = duration_cast<microseconds>(now.time_since_epoch()).count();
    const std::time_t seconds = system_clock::to_time_t(now);
    std::tm local{};
    // If the local time cannot be read, the UTC reading is returned unshifted.
    if (localtime_r(&seconds, &local) == nullptr) return utc;
    // tm_gmtoff is the zone's offset east of UTC in seconds, so +3600 adds 3,600,000,000
    // microseconds.
    return utc + static_cast<std::int64_t>(local.tm_gmtoff) * 1000000;
}

float per_second(std::int64_t change, std::int64_t ms) noexcept {
    // For example, a change of 500 over 250 ms gives 500 x 1000 / 250 = 2000 per second. Large
    // counters lose precision in the float casts.
    const double rate = static_cast<double>(static_cast<float>(change)) * 1000.0 /
                        static_cast<double>(static_cast<float>(ms));
    const float stored = static_cast<float>(rate);
    return std::isfinite(stored) ? stored : 0.0f;
}

void Progress_sample::begin(Wall_clock clock) {
    // A sample that already exists is kept, so only the process's first report starts from
    // counters 0.
    if (exists_) return;
    time_ = clock();
    evaluations_ = generations_ = 0;
    exists_ = true;
}

namespace {
// a - b without overflow: counters may come from peers and hold any value.
std::int64_t difference(std::int64_t a, std::int64_t b) noexcept {
    // The unsigned subtraction wraps instead of overflowing, and the cast back gives the
    // two's-complement result: INT64_MIN minus 1 gives INT64_MAX.
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}
}  // namespace

Progress_rates Progress_sample::advance(std::int64_t now, std::int64_t evaluations, std::int64_t generations) {
    // Integer division drops the fraction, so 999 microseconds become 0 ms and give rates of 0.
    const std::int64_t ms = difference(now, time_) / 1000;
    Progress_rates rates;
    rates.evaluations_per_sec = per_second(difference(evaluations, evaluations_), ms);
    rates.generations_per_sec = per_second(difference(generations, generations_), ms);
    time_ = now;
    evaluations_ = evaluations;
    generations_ = generations;
    exists_ = true;
    return rates;
}

Progress_sample& process_progress_sample() {
    static Progress_sample sample;
    return sample;
}

std::int32_t reported_population(std::int64_t count) noexcept {
    constexpr std::int64_t low = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t high = std::numeric_limits<std::int32_t>::max();
    // The bound is 33554432. Testing against it first keeps count x 64 from overflowing 64 bits;
    // 33554432 x 64 already exceeds INT32_MAX.
    const std::int64_t bound = high / 64 + 1;  // beyond it the product leaves the 32-bit range anyway
    if (count >= bound) return static_cast<std::int32_t>(high);
    if (count <= -bound) return static_cast<std::int32_t>(low);
    const std::int64_t product = count * 64;
    return static_cast<std::int32_t>(product < low ? low : (product > high ? high : product));
}

}  // namespace net
