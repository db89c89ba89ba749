#pragma once
// Clock-time stamps and date lines of the log: local wall-clock time at second resolution.

#include <functional>
#include <string>

namespace kx {

// A local calendar time, as the log prints it.
struct Local_time {
    int year = 1970;   // four-digit year
    int month = 1;     // 1 to 12
    int day = 1;       // day of the month, 1 to 31
    int hour = 0;      // 0 to 23
    int minute = 0;    // 0 to 59
    int second = 0;    // 0 to 60
};

// Where a logger reads the time; tests hand in a fixed one.
using Local_clock = std::function<Local_time()>;

// The machine's local time now; throws std::runtime_error when it cannot be converted.
Local_time system_local_time();

// "3:04:05PM": hours 0 to 11 (twelve o'clock prints as 0), minutes and seconds with two digits.
std::string format_stamp(const Local_time& t);

// "2012-Jan-05".
std::string format_date(const Local_time& t);

// Gregorian Julian day number of the date; tells one day from the next.
int julian_day(const Local_time& t) noexcept;

}  // namespace kx
