/*
 * Reads the local clock into a Local_time and renders it as the log's stamp, date and day number.
 * The formatters only read the fields, so a test clock can feed them any time.
 */
#include "network/log_stamp.hpp"

#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace kx {

Local_time system_local_time() {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    if (now == static_cast<std::time_t>(-1) || localtime_r(&now, &parts) == nullptr)
        throw std::runtime_error("could not convert calendar time to local time");
    return Local_time{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                      parts.tm_hour,        parts.tm_min,     parts.tm_sec};
}

std::string format_stamp(const Local_time& t) {
    char text[30];
    const bool afternoon = t.hour >= 12;
    // Hour 12 prints as 0PM and 15 as 3, so 15:04:05 gives "3:04:05PM".
    const int n = std::snprintf(text, sizeof text, "%i:%02i:%02i%s", afternoon ? t.hour - 12 : t.hour,
                                t.minute, t.second, afternoon ? "PM" : "AM");
    return n > 0 ? std::string(text) : std::string();
}

std::string format_date(const Local_time& t) {
    static const char* const months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const char* month = (t.month >= 1 && t.month <= 12) ? months[t.month - 1] : "???";
    char text[40];
    std::snprintf(text, sizeof text, "%d-%s-%02d", t.year, month, t.day);
    return text;
}

int julian_day(const Local_time& t) noexcept {
    // a is 1 only for January and February, which count as months 10 and 11 of the year before, so
    // the leap day falls last in the counted year.
    const int a = (14 - t.month) / 12;
    const int y = t.year + 4800 - a;
    const int m = t.month + 12 * a - 3;
    return t.day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
}

}  // namespace kx
