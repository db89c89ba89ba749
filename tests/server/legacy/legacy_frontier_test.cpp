/*
 * Tests build_frontier and frontier_before. build_frontier keeps the solution records that no
 * other record matches or beats in both fitness, where higher is better, and complexity, where
 * lower is better. frontier_before is the order those records come back in. Hand-written cases fix
 * tie-breaking, NaN and infinity, and a randomised test compares the kept set with a one-by-one
 * insertion model. A brute-force test checks that frontier_before is a strict weak ordering even
 * with NaN, which std::sort and std::is_sorted need.
 */
#include "server/lib/legacy/legacy_frontier.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "math/model/rand48.hpp"

namespace {

using quorix::solution_info;

const float nan = std::numeric_limits<float>::quiet_NaN();
const float inf = std::numeric_limits<float>::infinity();

// Only fitness, complexity and score matter to the frontier; the text just names the record in
// expected lists.
solution_info record(std::string text, float fitness, float complexity, float score) {
    solution_info r(std::move(text));
    r.fitness_ = fitness;
    r.complexity_ = complexity;
    r.score_ = score;
    return r;
}

std::vector<std::string> texts(const std::vector<solution_info>& records) {
    std::vector<std::string> out;
    for (const solution_info& r : records) out.push_back(r.text_);
    return out;
}

// The frontier as one insertion after another: refuse what a held record is at least as good as
// in both values, else drop what the new one is at least as good as and append it.
std::vector<solution_info> insert_one_by_one(const std::vector<solution_info>& offered) {
    std::vector<solution_info> held;
    for (const solution_info& r : offered) {
        // A held record refuses the newcomer when its fitness is at least as high and its
        // complexity at most as high, so of two equal records the first one offered stays.
        // Comparisons with NaN are false, so a NaN value is never refused.
        const bool refused = std::any_of(held.begin(), held.end(), [&](const solution_info& e) {
            return e.fitness_ >= r.fitness_ && e.complexity_ <= r.complexity_;
        });
        if (refused) continue;
        // For the same reason a record with NaN is never removed.
        held.erase(std::remove_if(held.begin(), held.end(),
                                  [&](const solution_info& e) {
                                      return r.fitness_ >= e.fitness_ && r.complexity_ <= e.complexity_;
                                  }),
                   held.end());
        // Appending fixes membership only; the model does not reproduce the returned order.
        held.push_back(r);
    }
    return held;
}

TEST(LegacyFrontier, KeepsWhatNothingBeatsBestScoreFirst) {
    // In the infinity case, "ok" (-1, 0) beats "inf error" (-inf, 0). "zero" is refused because
    // 0.0 >= -0.0 holds and the complexities are equal, so "negative zero", offered first, counts
    // as at least as good.
    const struct {
        const char* what;
        std::vector<solution_info> offered;
        std::vector<std::string> expected;
    } cases[] = {
        {"equal in both: the first offered stays",
         {record("first", -0.5f, 3.0f, 1.0f), record("second", -0.5f, 3.0f, 1.0f)},
         {"first"}},
        {"lower error but more complex stays beside",
         {record("simple", -0.5f, 3.0f, 1.0f), record("exact", -0.1f, 5.0f, 2.0f)},
         {"exact", "simple"}},
        {"worse or equal in both goes, also when offered first",
         {record("worse", -0.5f, 5.0f, 3.0f), record("equal error", -0.1f, 5.0f, 2.0f),
          record("better", -0.1f, 3.0f, 1.0f), record("late worse", -0.2f, 4.0f, 9.0f)},
         {"better"}},
        {"equal scores: the simplest first",
         {record("c5", -0.1f, 5.0f, 1.0f), record("c3", -0.2f, 3.0f, 1.0f), record("c1", -0.3f, 1.0f, 1.0f),
          record("top", -0.05f, 9.0f, 4.0f)},
         {"top", "c1", "c3", "c5"}},
        {"NaN is never refused, never removes, and goes last",
         {record("nan error", nan, 1.0f, nan), record("nan both", nan, nan, nan),
          record("nan complexity", -0.1f, nan, 2.0f), record("finite", -0.2f, 2.0f, 1.0f),
          record("nan error again", nan, 1.0f, nan)},
         {"nan complexity", "finite", "nan error", "nan error again", "nan both"}},
        {"infinite values compare as numbers",
         {record("inf error", -inf, 0.0f, -inf), record("ok", -1.0f, 0.0f, 0.0f), record("negative zero", -0.0f, 7.0f, -14.0f),
          record("zero", 0.0f, 7.0f, -14.0f)},
         {"ok", "negative zero"}},
    };
    // Expected lists are in frontier_before order: higher score first, ties by lower complexity,
    // NaN last.
    for (const auto& c : cases) EXPECT_EQ(texts(net::build_frontier(c.offered)), c.expected) << c.what;
}

TEST(LegacyFrontier, SameRecordsAsInsertingOneByOne) {
    // Small integer values give many ties and dominated records; some are NaN.
    math::Rand48 g(5);
    const float values[] = {0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, nan};
    for (int round = 0; round < 200; ++round) {
        std::vector<solution_info> offered;
        // 1 to 40 records per round.
        const int n = 1 + static_cast<int>(g.uniform_index(40));
        for (int i = 0; i < n; ++i) {
            // Fitness is the negated value, so 0 is the best fitness and NaN stays NaN; score is
            // 10 * fitness - complexity.
            const float fitness = -values[g.uniform_index(7)];
            const float complexity = values[g.uniform_index(7)];
            offered.push_back(record(std::to_string(i), fitness, complexity, fitness * 10.0f - complexity));
        }
        const std::vector<solution_info> built = net::build_frontier(offered);
        std::vector<std::string> got = texts(built);
        std::vector<std::string> expected = texts(insert_one_by_one(offered));
        // Sorted by text because the model's order differs; the returned order is checked on its
        // own below.
        std::sort(got.begin(), got.end());
        std::sort(expected.begin(), expected.end());
        ASSERT_EQ(got, expected) << "round " << round;
        EXPECT_TRUE(std::is_sorted(built.begin(), built.end(), net::frontier_before)) << "round " << round;
    }
}

TEST(LegacyFrontier, OrderIsStrictAndWeakWithNaN) {
    // 7 scores times 4 complexities give 28 records, and the triple loop checks every ordered
    // triple of them.
    std::vector<solution_info> all;
    for (float score : {nan, -inf, -1.0f, -0.0f, 0.0f, 2.0f, inf})
        for (float complexity : {nan, 0.0f, 1.0f, 3.0f}) all.push_back(record("", 0.0f, complexity, score));
    const auto before = net::frontier_before;
    // Incomparability must be transitive as well; together with the checks on before, that makes a
    // strict weak ordering.
    const auto incomparable = [&](const solution_info& a, const solution_info& b) { return !before(a, b) && !before(b, a); };
    for (const solution_info& a : all) {
        EXPECT_FALSE(before(a, a));
        for (const solution_info& b : all) {
            EXPECT_FALSE(before(a, b) && before(b, a));
            for (const solution_info& c : all) {
                EXPECT_FALSE(before(a, b) && before(b, c) && !before(a, c));
                EXPECT_FALSE(incomparable(a, b) && incomparable(b, c) && !incomparable(a, c));
            }
        }
    }
    // Numbers keep the plain order; NaN scores go last, and among them NaN complexities.
    const std::vector<solution_info> expected_order{
        record("", 0, 1, 2), record("", 0, 3, 2), record("", 0, nan, 2), record("", 0, 0, -1),
        record("", 0, 0, nan), record("", 0, 3, nan), record("", 0, nan, nan)};
    EXPECT_TRUE(std::is_sorted(expected_order.begin(), expected_order.end(), before));
    // is_sorted allows ties, so each neighbour is also required to come strictly first.
    for (std::size_t i = 0; i + 1 < expected_order.size(); ++i)
        EXPECT_TRUE(before(expected_order[i], expected_order[i + 1])) << i;
}

}  // namespace
