// The weighted median and the interquartile mean of the absolute errors.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/search/scoring/scoring_fixture.hpp"

using namespace evo;
using namespace scoring_test;

namespace {

// y = the given errors, model 0 (x0 = 0 through f0(x0) = x0), with the given weights.
Settings errors_of(const std::vector<double>& errors, const std::vector<double>& weights = {}, int history = 0) {
    std::function<double(int)> weight;
    if (!weights.empty()) weight = [=](int r) { return weights[static_cast<std::size_t>(r)]; };
    return make_settings(
        1, {{static_cast<int>(errors.size()), [=](int r, int j) { return j == 0 ? 0.0 : errors[static_cast<std::size_t>(r)]; }, weight}},
        history);
}

const Solution identity = solution_of({x(0)});

}  // namespace

TEST(MedianError, TheLibrarysWeightedEstimateOnBothPaths) {
    // Samples and their estimates after 8 and 10 samples, as the weighted P-square quantile of
    // Boost.Accumulators at 0.5 gives them: in double on whole series, and in single
    // precision, samples, weights and markers alike, on a predictor's rows.
    const std::vector<double> e = {3.5, 0.25, 7.0, 1.5, 2.75, 9.0, 0.5, 4.25, 6.5, 2.0};
    const std::vector<double> w = {1.0, 2.0, 0.5, 0.0, 1.5, 3.0, 1.0, 0.25, 2.0, 1.0};
    const double after_8_single = 0x1.d24924p+1;   // 3.64285707
    const double after_10 = 0x1.1b79890cede62p+2;  // 4.4292929292929291
    // Whole series: rows in order. Predictor: lanes 0 to 3 are rows r3 to r0.
    EXPECT_EQ(series_error_of(6, identity, errors_of(e, w)), after_10);
    EXPECT_EQ(rows_error_of(6, identity, errors_of(e, w), predictor_of({3, 2, 1, 0, 7, 6, 5, 4})), after_8_single);
}

TEST(MedianError, StartUpPhaseAndUnusableRows) {
    const Settings four = errors_of({1, 2, 3, 4});
    EXPECT_EQ(rows_error_of(6, identity, four, Predictor()), 0.0);
    // Four samples: the third in arrival order, row r1 of the entry.
    EXPECT_EQ(rows_error_of(6, identity, four, predictor_of({0, 1, 2, 3})), 2.0);
    EXPECT_EQ(rows_error_of(6, identity, four, predictor_of({3, 0, 2, 1})), 1.0);
    // One scorable row after the history: it and its zero-weight duplicate, two samples.
    EXPECT_EQ(series_error_of(6, identity, errors_of({7, 8, 9}, {}, 2)), 0.0);
    // Three rows: r0, r1, r2 and the duplicate of r2 make four samples; the third is r2.
    EXPECT_EQ(series_error_of(6, identity, errors_of({7, 8, 9})), 9.0);
    const Settings nan_rows = errors_of({NaN, NaN, NaN, NaN, NaN, NaN});
    EXPECT_EQ(series_error_of(6, identity, nan_rows), inf);
    EXPECT_EQ(rows_error_of(6, identity, nan_rows, predictor_of({0, 1, 2, 3, 4, 5, 0, 1})), inf);
}

TEST(InterquartileMeanError, MiddleHalfOfTheSortedErrors) {
    // Errors 4, 1, 3, 2 with weights 1, 1, 1, 3: sorted 1, 2 (w 3), 3, 4; positions 1 and 2.
    const Settings four = errors_of({4, 1, 3, 2}, {1, 1, 1, 3});
    EXPECT_EQ(series_error_of(7, identity, four), (2.0 * 3 + 3.0) / 4.0);
    EXPECT_EQ(rows_error_of(7, identity, four, predictor_of({0, 1, 2, 3})), (2.0 * 3 + 3.0) / 4.0);
    // Two pairs (one row and its duplicate at weight 0 count as two): the smaller error only.
    EXPECT_EQ(series_error_of(7, identity, errors_of({5, 2})), 2.0);
    // Three rows: errors 0, 9, 5 and the duplicate of 5 at weight 0, which counts in n: the
    // middle half is 5 and its duplicate.
    EXPECT_EQ(series_error_of(7, identity, errors_of({0, 9, 5})), 5.0);
    EXPECT_EQ(rows_error_of(7, identity, four, Predictor()), inf);
    EXPECT_EQ(series_error_of(7, identity, errors_of({4, 1, 3, 2}, {0, 0, 0, 0})), inf);
    // A NaN row sorts last as +inf: outside the middle half it does not matter.
    EXPECT_EQ(series_error_of(7, identity, errors_of({NaN, 1, 3, 2})), 2.5);
    EXPECT_EQ(series_error_of(7, identity, errors_of({NaN, NaN, NaN, 2})), inf);
}
