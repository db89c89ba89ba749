#pragma once
// The log output of every network object: an output stream whose lines carry a clock-time stamp
// and the prefixes of every logger they pass through, written under one process-wide lock.

#include <boost/iostreams/categories.hpp>
#include <boost/iostreams/stream.hpp>

#include <ostream>
#include <string>

#include "network/logger_sink.hpp"

namespace kx {

namespace detail {
// The stream's device: a handle on the logger's own sink, which outlives the stream's buffer.
struct Logger_device {
    using char_type = char;
    using category = boost::iostreams::sink_tag;
    Logger_sink* sink;
    std::streamsize write(const char* s, std::streamsize n) { return sink->hand_over(s, n); }
};
}  // namespace detail

class Logger : public boost::iostreams::stream<detail::Logger_device> {
public:
    // A logger writing to target (not owned, must outlive it; may be another Logger) under prefix.
    Logger(std::ostream* target, std::string prefix, Local_clock clock = system_local_time);
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;
    // Hands what is still buffered to the sink (dropped if muted), then mutes the sink.
    ~Logger() override;

    // The output device, through which the owner changes the prefix or mutes.
    Logger_sink& sink() noexcept { return sink_; }
    // Replaces the prefix of later lines.
    void set_prefix(std::string prefix) { sink_.set_prefix(std::move(prefix)); }
    // Silences this logger for good: every later write is accepted and dropped.
    void mute() { sink_.mute(); }

private:
    Logger_sink sink_;
};

}  // namespace kx
