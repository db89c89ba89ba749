#include "network/logger.hpp"

#include <stdexcept>

namespace kx {

namespace {
// The library's default device buffer size: what the stream collects before a hand-over.
constexpr std::streamsize buffer_size = 4096;
}  // namespace

Logger::Logger(std::ostream* target, std::string prefix, Local_clock clock)
    : sink_(std::move(prefix), std::move(clock)) {
    if (target == nullptr) throw std::invalid_argument("a logger needs a target stream");
    open(detail::Logger_device{&sink_}, buffer_size);
    sink_.add_target(target);
}

Logger::~Logger() {
    try {
        if (is_open()) close();
    } catch (...) {
        // A stamp that cannot be formatted while closing loses the rest of the line, nothing more.
    }
    sink_.mute();
}

}  // namespace kx
