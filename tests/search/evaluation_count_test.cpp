// The evaluation count kept on one cache line per worker: which line a thread adds on, the sum
// that every reader sees, copies and resets, and exact totals under concurrent adds.

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "search/evaluation_count.hpp"

namespace {

using evo::Evaluation_count;

TEST(EvaluationCount, IslandsTakeTheLinesBetweenTheSharedOneAndTheLinearFittingWorkersInTurn) {
    const struct {
        int island, line;
    } cases[] = {{0, 1}, {1, 2}, {61, 62}, {62, 1}, {63, 2}, {124, 1}, {-1, 62}, {-62, 1}, {INT32_MAX, 1 + INT32_MAX % 62}};
    for (const auto& c : cases) {
        EXPECT_EQ(Evaluation_count::island_line(c.island), c.line) << c.island;
        EXPECT_NE(Evaluation_count::island_line(c.island), 0);
        EXPECT_NE(Evaluation_count::island_line(c.island), Evaluation_count::linear_fitting_line);
    }
}

TEST(EvaluationCount, AddsLandOnTheThreadsLineAndReadsSumEveryLine) {
    Evaluation_count count(5);
    count += 2;  // a thread that chose no line adds on line 0
    {
        const Evaluation_count::Line_scope island(Evaluation_count::island_line(3));
        count += 10;
        {
            const Evaluation_count::Line_scope fitting(Evaluation_count::linear_fitting_line);
            count += 100;
        }
        count += 20;  // back on the island's line
    }
    count += 1000;
    EXPECT_EQ(count.line_value(0), 1007);
    EXPECT_EQ(count.line_value(Evaluation_count::island_line(3)), 30);
    EXPECT_EQ(count.line_value(Evaluation_count::linear_fitting_line), 100);
    EXPECT_EQ(count.value(), 1137);
    EXPECT_EQ(static_cast<std::int64_t>(count), 1137);

    // A copy holds the sum and counts on its own; assigning a number clears every other line.
    Evaluation_count copy = count;
    EXPECT_EQ(copy.value(), 1137);
    copy += 3;
    EXPECT_EQ(count.value(), 1137);
    count = copy;
    EXPECT_EQ(count.value(), 1140);
    EXPECT_EQ(count.line_value(Evaluation_count::island_line(3)), 0);
    count = 0;
    EXPECT_EQ(count.value(), 0);
}

TEST(EvaluationCount, WorkersOnTheirOwnLinesAndOnSharedOnesLoseNoAdd) {
    Evaluation_count count;
    constexpr int threads = 8;
    constexpr int adds = 20000;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&count, t] {
            // Threads 0 .. 3 have lines of their own; 4 .. 7 share two lines, as islands past the
            // last line would.
            const int island = t < 4 ? t : 4 + t % 2;
            const Evaluation_count::Line_scope line(Evaluation_count::island_line(island));
            for (int i = 0; i < adds; ++i) count += t + 1;
        });
    std::int64_t last = 0;
    for (int k = 0; k < 1000; ++k) {
        const std::int64_t now = count.value();
        EXPECT_GE(now, last);
        last = now;
    }
    for (auto& w : workers) w.join();
    EXPECT_EQ(count.value(), std::int64_t{adds} * (1 + 2 + 3 + 4 + 5 + 6 + 7 + 8));
    for (int t = 0; t < 4; ++t) EXPECT_EQ(count.line_value(Evaluation_count::island_line(t)), std::int64_t{adds} * (t + 1));
    EXPECT_EQ(count.line_value(Evaluation_count::island_line(4)), std::int64_t{adds} * (5 + 7));
    EXPECT_EQ(count.line_value(Evaluation_count::island_line(5)), std::int64_t{adds} * (6 + 8));
}

}  // namespace
