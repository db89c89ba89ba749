#pragma once
// The output device of a logger: turns characters into stamped, prefixed lines for its targets.

#include <iosfwd>
#include <string>
#include <vector>

#include "network/log_stamp.hpp"

namespace kx {

// Whether a write may print the date line of a new day: only text written to a logger's own
// stream may; text forwarded from a nested logger records the day silently.
enum class Date_line { allowed, silent };

class Logger_sink {
public:
    // A sink writing to one target with the given prefix, reading the time from the clock.
    Logger_sink(std::string prefix, Local_clock clock);
    Logger_sink(const Logger_sink&) = delete;
    Logger_sink& operator=(const Logger_sink&) = delete;

    // Adds a target; a target whose exact type is kx::Logger receives lines as a nested logger.
    void add_target(std::ostream* target);
    // Hand-over from the logger's own stream: writes and flushes unless muted; always reports n.
    std::streamsize hand_over(const char* s, std::streamsize n);
    // The line algorithm: stamps and prefixes each line start, flushes at each newline.
    std::streamsize write(const char* s, std::streamsize n, Date_line permission);
    // Flushes every target that has not failed.
    void flush();
    // Replaces the prefix from the next line start on.
    void set_prefix(std::string prefix);
    // Silences the sink for good.
    void mute();
    // Whether the sink has been muted.
    bool muted() const;

private:
    void write_to_targets(const char* s, std::streamsize n);
    void write_to_plain_targets(const char* s, std::streamsize n);
    void write_to_plain_targets(const std::string& s) { write_to_plain_targets(s.data(), static_cast<std::streamsize>(s.size())); }
    void write_stamp(const Local_time& now);
    void write_date(Date_line permission);
    void start_line(Date_line permission);
    bool is_nested(const std::ostream* target) const;

    std::vector<std::ostream*> targets_;
    bool at_line_start_ = true;
    bool stamp_ = true;
    std::string prefix_;
    std::string separator_ = "> ";
    bool date_ = true;
    int last_day_ = -2;
    bool mute_ = false;
    Local_clock clock_;
};

}  // namespace kx
