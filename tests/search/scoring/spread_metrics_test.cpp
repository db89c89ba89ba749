// The metrics built on the frame's sums and on the spread of the two sides: the normalised
// squared error, the correlation errors and the corrected Akaike criteria.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "search/scoring/metric_table.hpp"
#include "tests/search/scoring/scoring_fixture.hpp"

using namespace evo;
using namespace scoring_test;

namespace {

// One series of x0 (the model, through f0(x0) = x0) and y (the data), with optional weights.
Settings model_and_data(const std::vector<double>& model, const std::vector<double>& data,
                        std::function<double(int)> weight = {}) {
    return make_settings(1, {{static_cast<int>(data.size()),
                              [=](int r, int j) { return (j == 0 ? model : data)[static_cast<std::size_t>(r)]; },
                              std::move(weight)}});
}

// Every row once, four per entry (the last entry repeats row 0 where rows run out).
Predictor all_rows(int rows) {
    std::vector<int> r;
    for (int i = 0; i < rows; ++i) r.push_back(i);
    while (r.size() % 4 != 0) r.push_back(0);
    return predictor_of(r);
}

const Solution identity = solution_of({x(0)});

}  // namespace

TEST(NormalisedSquaredError, ScaleFreeValuesOnBothPaths) {
    struct Case {
        const char* name;
        std::vector<double> model, data;
        double expected;
        double rows_tolerance;  // single precision on the predictor's rows
    };
    const std::vector<Case> cases = {
        {"model at the data's mean", {2.5, 2.5, 2.5, 2.5}, {1, 2, 3, 4}, 1.0, 1e-6},
        {"exact model", {1, 2, 3, 4}, {1, 2, 3, 4}, 0.0, 0.0},
        {"constant data, floor 1e-6", {5.001, 5.001, 5.001, 5.001}, {5, 5, 5, 5}, 1.0, 1e-3},
    };
    for (const Case& c : cases) {
        const Settings settings = model_and_data(c.model, c.data);
        EXPECT_NEAR(series_error_of(2, identity, settings), c.expected, 1e-9) << c.name;
        EXPECT_NEAR(rows_error_of(2, identity, settings, all_rows(4)), c.expected, c.rows_tolerance + 1e-12) << c.name;
    }
}

TEST(NormalisedSquaredError, TheDataSideIsChildOneOnlyForModelEqualsData) {
    // Model 2y: mse = mean(y^2) = 7.5; the variance is 1.25 over y and 5 over 2y.
    Settings settings = model_and_data({2, 4, 6, 8}, {1, 2, 3, 4});
    const Predictor p = all_rows(4);
    const Expression y = x(1), f = call(0, {x(0)});
    struct Case {
        Expression target;
        double expected;
    };
    const std::vector<Case> cases = {
        {node(op::EQUATION_EQUAL, {y, f}), 7.5 / 1.25},                      // data = model
        {node(op::EQUATION_EQUAL, {f, y}), 7.5 / 1.25},                      // model = data
        {node(op::EQUATION_EQUAL, {f, call(0, {x(1)})}), 7.5 / 5.0},         // calls on both sides
        {node(op::ADD, {call(0, {x(0)}), y}), 7.5 / 5.0},                    // not an equation
    };
    for (const Case& c : cases) {
        settings.target = c.target;
        EXPECT_NEAR(series_error_of(2, identity, settings), c.expected, 1e-12);
        EXPECT_NEAR(rows_error_of(2, identity, settings, p), c.expected, 1e-5);
    }
}

TEST(SpreadMetrics, LeadingZeroWeightsAreSkippedAndAllZeroWeightsScoreInfinity) {
    // Row 0 weighs 0 and comes first on both paths (lane 0 of the first pair and of the first
    // entry): it carries nothing, so its values do not matter and the other rows decide.
    const std::vector<double> model = {9, 2.5, 1.0, 2.5, 4.0}, data = {-7, 1, 2, 3, 4};
    auto first_weighs_0 = [](int r) { return r == 0 ? 0.0 : 1.0; };
    const Settings leading_zero = model_and_data(model, data, first_weighs_0);
    const Settings other_values = model_and_data({-50, 2.5, 1.0, 2.5, 4.0}, {100, 1, 2, 3, 4}, first_weighs_0);
    const Settings without = model_and_data({2.5, 1.0, 2.5, 4.0}, {1, 2, 3, 4});
    const Settings all_zero = model_and_data(model, data, [](int) { return 0.0; });
    const Predictor row_0_first = predictor_of({4, 3, 2, 0, 1, 1, 1, 1});  // lane 0 of entry 0 is row 0
    for (int id : {2, 3, 9}) {
        SCOPED_TRACE(id);
        const double series = series_error_of(id, identity, leading_zero);
        ASSERT_TRUE(std::isfinite(series));
        EXPECT_NEAR(series, series_error_of(id, identity, without), 1e-12);
        const double rows = rows_error_of(id, identity, leading_zero, row_0_first);
        ASSERT_TRUE(std::isfinite(rows));
        EXPECT_TRUE(same_bits(rows, rows_error_of(id, identity, other_values, row_0_first)));
        EXPECT_EQ(series_error_of(id, identity, all_zero), inf);
        EXPECT_EQ(rows_error_of(id, identity, all_zero, row_0_first), inf);
    }
}

TEST(CorrelationMetrics, ShapesOfTheModel) {
    const std::vector<double> data = {1, 2, 3, 4, 5, 6, 7, 8};  // mean 4.5, variance 5.25
    std::vector<double> negated;
    for (double d : data) negated.push_back(-d);
    struct Case {
        const char* name;
        std::vector<double> model;
        double correlation_error, squared_correlation_error;
    };
    const std::vector<Case> cases = {
        {"model = -data", negated, 2.0 + 0.001 * std::log(1.0 + 81.0), 3.0},
        {"constant model", std::vector<double>(8, 3.0), 1.0 + 0.001 * std::log((5.25 + 1.0) + 2.25), 2.0},
        {"exact model", data, 0.001 * std::log(1.0), 0.0},
    };
    for (const Case& c : cases) {
        const Settings settings = model_and_data(c.model, data);
        const Predictor p = all_rows(8);
        EXPECT_NEAR(series_error_of(3, identity, settings), c.correlation_error, 1e-9) << c.name;
        EXPECT_NEAR(series_error_of(9, identity, settings), c.squared_correlation_error, 1e-9) << c.name;
        EXPECT_NEAR(rows_error_of(3, identity, settings, p), c.correlation_error, 1e-6) << c.name;
        EXPECT_NEAR(rows_error_of(9, identity, settings, p), c.squared_correlation_error, 1e-6) << c.name;
    }
}

TEST(CorrelationMetrics, OneRowNoRowsAndInfiniteValues) {
    // One row (a = 3, b = 1): no spread, r = 0.
    const Settings one = model_and_data({1.0}, {3.0});
    const Predictor p = predictor_of({0, 0, 0, 0});
    const double one_row = 1.0 + 0.001 * std::log(1.0 + 4.0);
    EXPECT_DOUBLE_EQ(series_error_of(3, identity, one), one_row);
    EXPECT_DOUBLE_EQ(rows_error_of(3, identity, one, p), one_row);
    EXPECT_EQ(series_error_of(9, identity, one), 2.0);
    EXPECT_EQ(rows_error_of(9, identity, one, p), 2.0);
    // No rows: the means are 0 / 0.
    EXPECT_EQ(rows_error_of(3, identity, one, Predictor()), inf);
    EXPECT_EQ(rows_error_of(9, identity, one, Predictor()), 2.0);
    // An infinite model value at one row.
    const Settings infinite = model_and_data({1, inf, 3, 4}, {1, 2, 3, 4});
    for (int id : {3, 9}) {
        EXPECT_EQ(series_error_of(id, identity, infinite), inf) << id;
        EXPECT_EQ(rows_error_of(id, identity, infinite, all_rows(4)), inf) << id;
    }
}

TEST(CorrectedAkaikeCriteria, FitTermPenaltyAndScale) {
    // 100 rows, |data - model| = 1 at every row; the model -(x0 + 0) has node count 4 (p = 5).
    std::vector<double> x0, data;
    for (int r = 0; r < 100; ++r) {
        data.push_back(r * 0.5);
        x0.push_back(-(r % 3 == 0 ? r * 0.5 + 1.0 : r * 0.5 - 1.0));
    }
    Settings settings = model_and_data(x0, data);
    const Solution p5 = solution_of({neg(add(x(0), c(0)))});
    ASSERT_EQ(p5.node_count(settings), 4.0);
    settings.working_data = settings.training_data;
    math::Statistics& y = settings.working_data.column_statistics[1];
    const Predictor p = predictor_of({0, 1, 2, 3, 10, 20, 30, 40});
    const double penalty = 10.0 + 60.0 / 94.0;
    struct Case {
        const char* name;
        double iqr, std_dev;
        double fit;  // ln(m / c + 1e-10)
    };
    const std::vector<Case> cases = {
        {"interquartile range 1", 1.0, 7.0, std::log(1.0 + 1e-10)},
        {"range 0, standard deviation 0.5", 0.0, 0.5, std::log(2.0 + 1e-10)},
        {"range below 1e-9", 1e-10, 4.0, std::log(0.25 + 1e-10)},
    };
    for (const Case& c : cases) {
        y.iqr = c.iqr;
        y.std_dev = c.std_dev;
        EXPECT_NEAR(series_error_of(14, p5, settings), 100.0 * c.fit + penalty, 1e-9) << c.name;
        EXPECT_NEAR(series_error_of(15, p5, settings), 200.0 * c.fit + penalty, 1e-9) << c.name;
        // n is the training data's row count on the predictor's path too.
        EXPECT_NEAR(rows_error_of(14, p5, settings, p), 100.0 * c.fit + penalty, 1e-6) << c.name;
        EXPECT_NEAR(rows_error_of(15, p5, settings, p), 200.0 * c.fit + penalty, 1e-6) << c.name;
    }
    // A target whose data side is not a variable leaf has scale 1.
    settings.target.children[0] = add(x(1), c(0));
    EXPECT_NEAR(series_error_of(14, p5, settings), 100.0 * std::log(1.0 + 1e-10) + penalty, 1e-9);

    // A perfect fit gives ln(1e-10) per row; a solution too large for its rows divides by 1.
    Settings exact = model_and_data({1, 2, 3}, {1, 2, 3});
    exact.working_data = exact.training_data;
    const double p6 = 6.0;
    const Solution five_nodes = solution_of({neg(neg(add(x(0), c(0))))});
    EXPECT_NEAR(series_error_of(14, five_nodes, exact), 3.0 * std::log(1e-10) + 2 * p6 + 2 * p6 * (p6 + 1), 1e-9);
}
