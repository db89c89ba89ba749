/*
 * Checks the text of a progress line and when Send_progress makes one. Sizes are floored in a unit
 * chosen by the total: B up to 10240, KB up to 10485760, MB above that. A line is due only for a
 * message sent in more than one piece, once more than a second has passed since it was queued.
 */
#include "network/send_progress.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using std::chrono::milliseconds;

TEST(SendProgress, LineFormat) {
    const struct {
        std::uint64_t sent, total;
        double rate;
        const char* line;
    } cases[] = {
        {1200000, 3000000, 16384 * 1000.0 / 5, "Sending data: 40% (1171/2929 KB) (3200 KB/s)"},
        {460 * 1024, 1022 * 1024, 230.5 * 1024, "Sending data: 45% (460/1022 KB) (230.5 KB/s)"},
        {5120, 10240, 2048, "Sending data: 50% (5120/10240 B) (2048 B/s)"},
        {10241, 10241, 1024, "Sending data: 100% (10/10 KB) (1 KB/s)"},
        {10485760, 10485760, 1024, "Sending data: 100% (10240/10240 KB) (1 KB/s)"},
        {10485761, 10485761, 1048576 * 3.25, "Sending data: 100% (10/10 MB) (3.25 MB/s)"},
        {50000000, 100000000, 1048576, "Sending data: 50% (47/95 MB) (1 MB/s)"},
        {4000000000u, 4294967295u, 1024.0 / 3, "Sending data: 93% (3814/4095 MB) (0.000325521 MB/s)"},
    };
    for (const auto& c : cases) EXPECT_EQ(net::format_progress_line(c.sent, c.total, c.rate), c.line);
}

// Feeds pieces written at the given milliseconds after the message was queued; returns, per piece,
// whether a line was due and the line.
std::vector<std::string> run(std::uint64_t total, const std::vector<std::pair<std::size_t, int>>& pieces,
                             std::vector<double>* rates = nullptr) {
    // Starts at a default time point; a piece is last when the running sum reaches the total.
    const net::Steady_time start{};
    net::Send_progress progress;
    progress.begin(total, start);
    std::vector<std::string> lines;
    std::uint64_t sent = 0;
    for (const auto& [bytes, at] : pieces) {
        sent += bytes;
        const bool due = progress.piece_written(bytes, sent == total, start + milliseconds(at));
        lines.push_back(due ? progress.line() : "");
        if (rates) rates->push_back(progress.rate());
    }
    return lines;
}

// One piece sent 5 s after queuing still gives no line.
TEST(SendProgress, OnePieceNeverLogs) {
    EXPECT_EQ(run(20000, {{20000, 5000}}), std::vector<std::string>{""});
}

TEST(SendProgress, ManyPiecesLogOnlyAfterMoreThanASecond) {
    std::vector<double> rates;
    // At 1001 ms, 32768 bytes have gone: 81% and 32 KB, at 8192 B per 1 ms, which is 8000 KB/s.
    // The last piece always logs: 7232 B over 500 ms is 14.125 KB/s.
    const auto lines = run(40000, {{16384, 0}, {8192, 1000}, {8192, 1001}, {7232, 1501}}, &rates);
    EXPECT_EQ(lines, (std::vector<std::string>{"", "", "Sending data: 81% (32/39 KB) (8000 KB/s)",
                                               "Sending data: 100% (39/39 KB) (14.125 KB/s)"}));
    // A piece less than a millisecond after the one before counts as one millisecond.
    EXPECT_DOUBLE_EQ(rates[0], 16384 * 1000.0);
    EXPECT_DOUBLE_EQ(rates[1], 8192 * 1000.0 / 1000);
}

}  // namespace
