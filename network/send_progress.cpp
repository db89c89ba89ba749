/*
 * Formats the progress line and keeps the accounting of one send. begin resets the counters and
 * both clocks for a new message, then each piece_written adds its bytes, sets the rate from that
 * piece alone and says whether a line is due, which line() then formats.
 */
#include "network/send_progress.hpp"

#include <algorithm>
#include <locale>
#include <sstream>

namespace net {

namespace {

struct Unit {
    const char* name;
    std::uint64_t divisor;
};

// With a total of 20000 bytes, above 10240, KB is chosen, so 11000 sent shows as 10/19 KB at 55%.
Unit unit_for(std::uint64_t total) {
    if (total <= 10240) return {"B", 1};
    if (total <= 10485760) return {"KB", 1024};
    return {"MB", 1048576};
}

std::int64_t whole_milliseconds(Steady_time::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

}  // namespace

std::string format_progress_line(std::uint64_t sent, std::uint64_t total, double rate) {
    const Unit unit = unit_for(total);
    const std::uint64_t percent = total == 0 ? 0 : sent * 100 / total;
    std::ostringstream line;
    line.imbue(std::locale::classic());
    line << "Sending data: " << percent << "%" << " (" << sent / unit.divisor << "/" << total / unit.divisor
         << " " << unit.name << ")" << " (" << rate / static_cast<double>(unit.divisor) << " " << unit.name
         << "/s)";
    return line.str();
}

void Send_progress::begin(std::uint64_t total, Steady_time now) {
    total_ = total;
    sent_ = 0;
    start_ = now;
    last_piece_ = now;
    rate_ = 0.0;
}

bool Send_progress::piece_written(std::size_t bytes, bool message_done, Steady_time now) {
    // Taken before sent_ grows, so a first piece that also ends the message never gets a line.
    const bool single_piece = sent_ == 0 && message_done;
    const std::int64_t interval = whole_milliseconds(now - last_piece_);
    sent_ += bytes;
    last_piece_ = now;
    // An interval under 1 ms counts as 1 ms: 4096 bytes in 0 ms give 4096000 B/s.
    rate_ = static_cast<double>(bytes) * 1000.0 / std::max(1.0, static_cast<double>(interval));
    if (single_piece) return false;
    return whole_milliseconds(now - start_) > 1000;
}

}  // namespace net
