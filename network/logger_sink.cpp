/*
 * Splits written text into lines. At each line start it may print a date line for a new day, then
 * the stamp and prefix, and after each newline it flushes every target. A target that is a Logger
 * gets the text through its sink's write, marked silent. That nested sink adds its own stamp and
 * prefix in front, while plain streams take the bytes directly. All state is read and changed
 * under the recursive log lock, which nested writes take again on the same thread.
 */
#include "network/logger_sink.hpp"

#include <cstring>
#include <mutex>
#include <ostream>
#include <typeinfo>

#include "network/log_mutex.hpp"
#include "network/logger.hpp"

namespace kx {

namespace {
using Lock = std::lock_guard<std::recursive_mutex>;
}  // namespace

Logger_sink::Logger_sink(std::string prefix, Local_clock clock)
    : prefix_(std::move(prefix)), clock_(std::move(clock)) {}

void Logger_sink::add_target(std::ostream* target) {
    Lock lock(log_mutex());
    targets_.push_back(target);
}

bool Logger_sink::is_nested(const std::ostream* target) const {
    // Exact type only: a class derived from Logger counts as a plain stream.
    return typeid(*target) == typeid(Logger);
}

std::streamsize Logger_sink::hand_over(const char* s, std::streamsize n) {
    Lock lock(log_mutex());
    // A muted sink still reports all n as written, so the stream sees no short write.
    if (mute_) return n;
    write(s, n, Date_line::allowed);
    // Each hand-over is flushed, so text without a newline still reaches the targets.
    flush();
    return n;
}

std::streamsize Logger_sink::write(const char* s, std::streamsize n, Date_line permission) {
    if (n <= 0) return 0;
    Lock lock(log_mutex());
    if (mute_) return n;
    const char* rest = s;
    std::streamsize left = n;
    // With "a\nb", "a\n" goes out after a line start and is flushed. Then "b" starts a new line
    // and leaves at_line_start_ false, so the next write continues that line.
    while (left > 0 && !mute_) {
        if (at_line_start_) start_line(permission);
        const void* newline = std::memchr(rest, '\n', static_cast<std::size_t>(left));
        if (newline == nullptr) {
            write_to_targets(rest, left);
            break;
        }
        const std::streamsize line = static_cast<const char*>(newline) - rest + 1;
        write_to_targets(rest, line);
        flush();
        at_line_start_ = true;
        rest += line;
        left -= line;
    }
    return n;
}

void Logger_sink::start_line(Date_line permission) {
    if (date_) {
        write_date(permission);
        flush();
    }
    at_line_start_ = false;
    if (stamp_) {
        write_stamp(clock_());
        write_to_plain_targets(separator_);
    }
    if (!prefix_.empty()) {
        write_to_targets(prefix_.data(), static_cast<std::streamsize>(prefix_.size()));
        write_to_targets(separator_.data(), static_cast<std::streamsize>(separator_.size()));
    }
}

// Nested loggers are fed through their sink, bypassing their stream buffer, so nothing waits there
// and no date line is printed for forwarded text.
void Logger_sink::write_to_targets(const char* s, std::streamsize n) {
    for (std::ostream* target : targets_) {
        if (mute_) return;
        if (is_nested(target))
            static_cast<Logger*>(target)->sink().write(s, n, Date_line::silent);
        else
            target->write(s, n);
    }
}

void Logger_sink::write_to_plain_targets(const char* s, std::streamsize n) {
    for (std::ostream* target : targets_) {
        if (mute_) return;
        // Stamps and date lines skip nested loggers, whose own line start stamps the line, so the
        // final stream gets one stamp before the chain of prefixes, e.g. "3:04:05PM> inner> outer>
        // text".
        if (!is_nested(target) && !target->fail()) target->write(s, n);
    }
}

void Logger_sink::flush() {
    Lock lock(log_mutex());
    for (std::ostream* target : targets_) {
        if (mute_) return;
        // A nested logger's own stream buffer belongs to whichever thread writes it; flushing its
        // sink's targets is all a completed line needs.
        if (is_nested(target))
            static_cast<Logger*>(target)->sink().flush();
        else if (!target->fail())
            target->flush();
    }
}

void Logger_sink::write_stamp(const Local_time& now) {
    const std::string stamp = format_stamp(now);
    if (!stamp.empty()) write_to_plain_targets(stamp);
}

void Logger_sink::write_date(Date_line permission) {
    const Local_time now = clock_();
    const int day = julian_day(now);
    // last_day_ starts at -2, below the day number of any date in the common era, so the first
    // line start records the day.
    if (day == last_day_) return;
    last_day_ = day;
    // A silent write still records the day, so a nested logger that first meets a new day through
    // forwarded text prints no date line for it later.
    if (permission == Date_line::silent) return;
    std::string line;
    // For example, "3:04:05PM> srv> 2012-Jan-05".
    if (stamp_) line += format_stamp(now) + separator_;
    if (!prefix_.empty()) line += prefix_ + separator_;
    line += format_date(now);
    line += '\n';
    write_to_plain_targets(line);
}

void Logger_sink::set_prefix(std::string prefix) {
    Lock lock(log_mutex());
    prefix_ = std::move(prefix);
}

void Logger_sink::mute() {
    Lock lock(log_mutex());
    mute_ = true;
}

bool Logger_sink::muted() const {
    Lock lock(log_mutex());
    return mute_;
}

}  // namespace kx
