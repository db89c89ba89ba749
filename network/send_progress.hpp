#pragma once
// Accounting of a message going out piece by piece, and its "Sending data: " progress line.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace net {

// Elapsed times of a send come from a steady clock: wall-clock jumps must not fake or hide progress.
using Steady_time = std::chrono::steady_clock::time_point;

// "Sending data: 40% (1171/2929 KB) (3200 KB/s)": percentage, bytes out of the total and the rate
// of the last piece, in B up to 10240 bytes of total, KB up to 10485760, MB above.
std::string format_progress_line(std::uint64_t sent, std::uint64_t total, double rate);

class Send_progress {
public:
    // Starts the accounting of a message of total bytes queued at now.
    void begin(std::uint64_t total, Steady_time now);
    // Counts a completed piece of bytes; true when a progress line is due for it: never for a
    // message that went out in one piece, else once more than 1000 ms have passed since begin.
    bool piece_written(std::size_t bytes, bool message_done, Steady_time now);
    // The progress line as it stands.
    std::string line() const { return format_progress_line(sent_, total_, rate_); }

    // Bytes of the message.
    std::uint64_t total() const noexcept { return total_; }
    // Bytes of the message gone out so far.
    std::uint64_t sent() const noexcept { return sent_; }
    // Bytes per second of the last piece.
    double rate() const noexcept { return rate_; }

private:
    std::uint64_t total_ = 0;
    std::uint64_t sent_ = 0;
    Steady_time start_{};
    Steady_time last_piece_{};
    double rate_ = 0.0;
};

}  // namespace net
