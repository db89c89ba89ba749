// The pure pieces of the metrics, on numbers chosen so that each rule shows.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "math/metrics/correlation_errors.hpp"
#include "math/metrics/derivative_error.hpp"
#include "math/metrics/information_criteria.hpp"
#include "math/metrics/normalised_error.hpp"
#include "math/metrics/order_statistic_errors.hpp"
#include "math/metrics/weighted_median.hpp"

using namespace math;

namespace {
constexpr double inf = std::numeric_limits<double>::infinity();
}

TEST(WeightedMedian, GoldenSequenceOfTheLibrary) {
    // The weighted P-square quantile of Boost.Accumulators at 0.5, sample by sample: 0 before
    // three samples, the third until five, then the middle marker (a zero weight still counts).
    const double sample[] = {3.5, 0.25, 7.0, 1.5, 2.75, 9.0, 0.5, 4.25, 6.5, 2.0};
    const double weight[] = {1.0, 2.0, 0.5, 0.0, 1.5, 3.0, 1.0, 0.25, 2.0, 1.0};
    const double golden[] = {0.0, 0.0, 7.0, 7.0, 2.75, 2.75, 0x1.d249249249249p+1, 0x1.d249249249249p+1,
                             0x1.1b79890cede62p+2, 0x1.1b79890cede62p+2};
    Weighted_median m;
    for (int i = 0; i < 10; ++i) {
        m.add(sample[i], weight[i]);
        EXPECT_EQ(m.value(), golden[i]) << "after " << i + 1 << " samples";
    }
}

TEST(CorrelationErrors, ACorrelationAboveOneIsReflected) {
    Correlation_statistic s;
    s.sa = s.sb = 2.0;
    s.mean_a = s.mean_b = 1.0;
    s.r = 1.0 + 1e-12;
    // Metric 3: h = 1 - (1 - (r - 1) - 0.1); no spread term.
    EXPECT_NEAR(correlation_error(s), 0.1 + 1e-12, 1e-15);
    // Metric 9: c = 2 - r = 1 - 1e-12, q = c^2; with mae 0 the value is (1 - q) x 2.
    const double c = 1.0 - 1e-12;
    EXPECT_NEAR(squared_correlation_error(s, 0.0), (1.0 - c * c) * 2.0, 1e-15);
    EXPECT_GT(squared_correlation_error(s, 0.0), 0.0);
    // Anti-correlation costs |c| more; distance counts only with the squared correlation.
    s.r = -0.5;
    EXPECT_DOUBLE_EQ(squared_correlation_error(s, 3.0), 2.5);
    s.r = 0.5;
    EXPECT_DOUBLE_EQ(squared_correlation_error(s, 2.0), 0.75 * 2.0 + 0.25 * std::log(2.0));
    s.r = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(correlation_error(s), inf);
    EXPECT_EQ(squared_correlation_error(s, 0.0), inf);
}

TEST(RunningStatistics, LeadingZeroWeightsAreSkipped) {
    Running_weighted_variance v;
    v.add(100.0, 0.0);
    v.add(1.0, 1.0);
    v.add(3.0, 1.0);
    EXPECT_EQ(v.mean(), 2.0);
    EXPECT_EQ(v.variance(), 1.0);
    v.add(50.0, 0.0);  // after the first weight a zero weight is an ordinary sample
    EXPECT_EQ(v.variance(), 1.0);
    Running_weighted_variance zero;
    zero.add(1.0, 0.0);
    zero.add(2.0, 0.0);
    EXPECT_TRUE(std::isnan(zero.variance()));
    EXPECT_EQ(Running_weighted_variance().variance(), 0.0);

    Weighted_correlation c;
    c.add(9.0, -9.0, 0.0);
    c.add(1.0, 2.0, 1.0);
    c.add(3.0, 6.0, 1.0);
    const Correlation_statistic s = c.statistic();
    EXPECT_EQ(s.r, 1.0 * 2.0 / (1.0 * 2.0));
    Weighted_correlation none;
    none.add(1.0, 2.0, 0.0);
    EXPECT_TRUE(std::isnan(none.statistic().r));
}

TEST(InterquartileMean, CutPositions) {
    struct Case {
        std::vector<double> errors;
        double expected;
    };
    const std::vector<Case> cases = {
        {{}, inf},                    // 0 / 0
        {{5}, inf},                   // lo = hi = 0
        {{5, 2}, 2.0},                // the smaller
        {{4, 1, 3, 2}, 2.5},          // positions 1, 2
        {{4, 1, 3, 2, 100}, 2.5},     // lo 1, hi 3
        {{9, 4, 1, 3, 2, 100}, 3.0},  // lo 1, hi 4: 2, 3 and 4
    };
    for (const Case& c : cases) {
        std::vector<Error_weight> pairs;
        for (double e : c.errors) pairs.push_back({e, 1.0});
        EXPECT_DOUBLE_EQ(interquartile_mean_error(pairs), c.expected) << c.errors.size();
    }
}

TEST(CorrectedAkaike, FitTermAndPenalty) {
    Criterion_terms t;
    t.rows = 100;
    t.parameters = 5;
    EXPECT_EQ(corrected_akaike(1.0, t), 100 * std::log(1.0 + 1e-10) + (10.0 + 60.0 / 94.0));
    t.fit_factor = 2.0;
    EXPECT_EQ(corrected_akaike(1.0, t), 200 * std::log(1.0 + 1e-10) + (10.0 + 60.0 / 94.0));
    // n - p - 1 below 1 divides by 1; a zero scale makes the fit term +inf.
    t.rows = 4;
    t.fit_factor = 1.0;
    EXPECT_DOUBLE_EQ(corrected_akaike(0.0, t), 4 * std::log(1e-10) + 10.0 + 60.0);
    t.scale = 0.0;
    EXPECT_EQ(corrected_akaike(1.0, t), inf);
    EXPECT_EQ(corrected_akaike(0.0, t), inf);  // 0 / 0
}

TEST(DerivativePieces, SlopesAndContinuousVariables) {
    // y = x^2 at 1, 2, 4: the parabola's slope at 2 is 4.
    EXPECT_DOUBLE_EQ(three_point_slope(1, 2, 4, 1, 4, 16), 4.0);
    EXPECT_DOUBLE_EQ(three_point_slope(0.25, 1.25, 2.25, 0.5, 2.5, 4.5), 2.0);

    struct Case {
        const char* name;
        Statistics s;  // min, max, mean, median, std, iq mean, iqr
        bool continuous;
    };
    const std::vector<Case> cases = {
        {"values 0 and 1", {0, 1, 0.5, 1, 0.5, 0.5, 1}, false},
        {"no spread", {0.5, 0.5, 0.5, 0.5, 0, 0.5, 0}, false},
        {"median at the minimum", {0.5, 9.5, 3, 0.5, 2, 2, 3}, false},
        {"interquartile range spans the range", {0.5, 4.5, 2.5, 2.5, 1, 2.5, 4}, false},
        {"median far above the mean", {0, 10, 2, 8, 3, 5, 6}, false},
        {"minimum 0.5", {0.5, 9.5, 5, 5, 2.9, 5, 4}, true},
        {"whole numbers, fractional range", {0, 10, 5, 5, 2.9, 5, 4.5}, true},
        {"whole numbers only", {0, 10, 5, 5, 2.9, 5, 4}, false},
        {"whole numbers, fractional median", {0, 10, 5, 5.5, 2.9, 5, 4}, true},
    };
    for (const Case& c : cases) EXPECT_EQ(is_continuous_variable(c.s), c.continuous) << c.name;
}
