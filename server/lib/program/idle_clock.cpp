/*
 * Serves Idle_clock's time from a replaceable function pointer and shortens the event loop's
 * sleeps while a replaced source is installed.
 */
#include "server/lib/program/idle_clock.hpp"

#include <algorithm>
#include <atomic>

namespace net {

namespace {

Idle_clock::time_point system_now() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return Idle_clock::time_point(std::chrono::duration_cast<Idle_clock::duration>(since_epoch));
}

// Atomic, so the loop's thread reads a source set on another thread without a data race.
std::atomic<Idle_clock_source> clock_source{&system_now};

}  // namespace

Idle_clock::time_point Idle_clock::now() noexcept { return clock_source.load()(); }

void set_idle_clock_source(Idle_clock_source source) noexcept { clock_source.store(source ? source : &system_now); }

Idle_clock::duration Idle_wait_traits::to_wait_duration(const Idle_clock::duration& d) {
    // Matches the system source by address; any other source caps each sleep at 1 ms, so the loop
    // soon sees moved time.
    if (clock_source.load() == &system_now) return d;
    return std::min(d, Idle_clock::duration(std::chrono::milliseconds(1)));
}

Idle_clock::duration Idle_wait_traits::to_wait_duration(const Idle_clock::time_point& t) {
    return to_wait_duration(t - Idle_clock::now());
}

}  // namespace net
