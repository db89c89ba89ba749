/*
 * Keeps the seed source in an atomic pointer that starts at the clock-based source;
 * seed_from_clock reads it on each call.
 */
#include "math/model/clock_seed.hpp"

#include <atomic>
#include <chrono>

namespace math {

namespace {
std::atomic<Clock_seed_source> current_source{&system_clock_seed};
}  // namespace

std::uint32_t system_clock_seed(const Rand48& g) noexcept {
    using namespace std::chrono;
    constexpr std::int64_t day_ms = 86400000;
    const std::int64_t ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    // The second modulo keeps times before the epoch in range: ms = -1 gives 86399999.
    const std::int64_t time_of_day = ((ms % day_ms) + day_ms) % day_ms;
    const auto address = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&g));
    return static_cast<std::uint32_t>(time_of_day) ^ address;
}

Clock_seed_source set_clock_seed_source(Clock_seed_source source) noexcept {
    // Null is never stored, so seed_from_clock always has a function to call.
    return current_source.exchange(source ? source : &system_clock_seed);
}

void seed_from_clock(Rand48& g) noexcept { g.seed(current_source.load()(g)); }

}  // namespace math
