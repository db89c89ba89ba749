#pragma once
// The clock of the server's hourly idle check: UTC with microsecond resolution, read from a source
// that tests replace, so that an hour of schedule passes in no time.

#include <boost/asio/basic_waitable_timer.hpp>

#include <chrono>

namespace net {

struct Idle_clock {
    using duration = std::chrono::microseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<Idle_clock, duration>;
    static constexpr bool is_steady = false;

    // The current time of the installed source (the system's UTC clock unless replaced).
    static time_point now() noexcept;
};

// Where Idle_clock reads the time.
using Idle_clock_source = Idle_clock::time_point (*)();

// Replaces the source; nullptr restores the system clock. Set it before any timer waits.
void set_idle_clock_source(Idle_clock_source source) noexcept;

// How long the event loop may sleep before an idle expiry: as long as the clock says with the
// system clock; at most a millisecond with a replaced source, whose time moves without the loop
// being woken.
struct Idle_wait_traits {
    // The sleep for a remaining duration.
    static Idle_clock::duration to_wait_duration(const Idle_clock::duration& d);
    // The sleep until a time point.
    static Idle_clock::duration to_wait_duration(const Idle_clock::time_point& t);
};

// The server's idle timer.
using Idle_timer = boost::asio::basic_waitable_timer<Idle_clock, Idle_wait_traits>;

}  // namespace net
