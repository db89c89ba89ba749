#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "search/scoring/fitness_pair.hpp"
#include "search/scoring/mean_error_kernels.hpp"
#include "search/scoring/metric_table.hpp"
#include "search/scoring/scoring_context.hpp"
#include "search/scoring/whole_series_frame.hpp"
#include "tests/search/scoring/scoring_fixture.hpp"

using namespace evo;
using namespace scoring_test;

namespace {

const int mean_error_ids[] = {0, 1, 4, 5, 8};

}  // namespace

TEST(MeanErrorMetrics, ConstantDifferencesOnBothPaths) {
    struct Case {
        int id;
        double shift;  // child 0 minus child 1 at every row
        double expected;
    };
    const double ln2 = std::log(2.0);
    const std::vector<Case> cases = {{0, 1, 1},   {1, 1, 1},   {5, 1, ln2},  {8, 1, 1},   {4, 1, 1 + ln2},
                                     {8, -1, -1}, {0, -1, 1},  {1, -1, 1},   {5, -1, ln2}, {4, -1, 1 + ln2},
                                     {0, 0, 0},   {1, 0, 0},   {4, 0, 0},    {5, 0, 0},   {8, 0, 0}};
    for (const Case& c : cases) {
        const Settings settings =
            make_settings(1, {{7, [&](int r, int j) { return j == 0 ? r * 0.5 : r * 0.5 + c.shift; }, {}}});
        const Solution s = solution_of({x(0)});
        const Predictor p = predictor_of({0, 1, 2, 3, 4, 5, 6, 0});
        EXPECT_NEAR(rows_error_of(c.id, s, settings, p), c.expected, 1e-6) << "id " << c.id << " shift " << c.shift;
        EXPECT_DOUBLE_EQ(series_error_of(c.id, s, settings), c.expected) << "id " << c.id << " shift " << c.shift;
    }
}

TEST(MeanErrorMetrics, WeightsAndTheMaximum) {
    // Two rows, weights 3 and 1, absolute differences 1 and 5.
    const Settings settings = make_settings(
        1, {{2, [](int r, int j) { return j == 0 ? 0.0 : (r == 0 ? 1.0 : -5.0); }, [](int r) { return r == 0 ? 3.0 : 1.0; }}});
    const Solution s = solution_of({x(0)});
    const Predictor p = predictor_of({0, 1, 1, 0});
    EXPECT_DOUBLE_EQ(rows_error_of(0, s, settings, p), 2.0);
    EXPECT_DOUBLE_EQ(series_error_of(0, s, settings), 2.0);
    EXPECT_DOUBLE_EQ(rows_error_of(4, s, settings, p), 5.0 + std::log(3.0));
    EXPECT_DOUBLE_EQ(series_error_of(4, s, settings), 5.0 + std::log(3.0));
}

TEST(MeanErrorMetrics, UnusableRowsAndEmptySums) {
    const Solution s = solution_of({x(0)});
    auto settings_with = [](std::function<double(int, int)> value, std::function<double(int)> weight = {}) {
        return make_settings(1, {{4, std::move(value), std::move(weight)}});
    };
    const Settings nan_row = settings_with([](int r, int j) { return j == 1 && r == 2 ? NaN : r + j; });
    const Settings inf_row = settings_with([](int r, int j) { return j == 0 && r == 2 ? inf : r + j; });
    const Settings zero_weights = settings_with([](int r, int j) { return r * (j + 1.0); }, [](int) { return 0.0; });
    const Predictor p = predictor_of({0, 1, 2, 3});
    for (int id : mean_error_ids) {
        SCOPED_TRACE(id);
        // A NaN value: +inf on both paths for every mean error.
        EXPECT_EQ(rows_error_of(id, s, nan_row, p), inf);
        EXPECT_EQ(series_error_of(id, s, nan_row), inf);
        // child 1 = +inf: the signed mean is -inf, the others +inf.
        EXPECT_EQ(series_error_of(id, s, inf_row), id == 8 ? -inf : inf);
        EXPECT_EQ(rows_error_of(id, s, inf_row, p), id == 8 ? -inf : inf);
        // All weights 0, and no rows at all: 0.
        EXPECT_EQ(series_error_of(id, s, zero_weights), 0.0);
        EXPECT_EQ(rows_error_of(id, s, zero_weights, p), 0.0);
        EXPECT_EQ(rows_error_of(id, s, nan_row, Predictor()), 0.0);
        Settings all_history = nan_row;
        all_history.context.history_rows = 4;
        EXPECT_EQ(series_error_of(id, s, all_history), 0.0);
        // A row equal to the row count, a series the data lack, an equation the solution lacks.
        EXPECT_EQ(rows_error_of(id, s, nan_row, predictor_of({0, 1, 4, 2})), inf);
        EXPECT_EQ(rows_error_of(id, s, nan_row, predictor_of({0, 1, 2, 3}, 1)), inf);
        EXPECT_EQ(rows_error_of(id, s, nan_row, predictor_of({0, 1, 2, 3}, -1)), inf);
        Settings missing = nan_row;
        missing.target.children[1].op.index = 3;
        EXPECT_EQ(rows_error_of(id, solution_of({c(0)}), missing, p), inf);
        EXPECT_EQ(series_error_of(id, solution_of({c(0)}), missing), inf);
    }
}

TEST(MeanErrorMetrics, SummationOrderHoldsToTheLastBit) {
    // Row-subset path, metric 8: lane values 2^54 and -2^54 beside two 1s. The lanes add in
    // order 3, 2, 1, 0, where 1 + 1 is lost against 2^54; any other order keeps it.
    const double big = std::ldexp(1.0, 54);
    {
        const std::vector<double> d = {-big, big, 1.0, 1.0};  // rows 0..3, lanes 3..0
        const Settings settings = make_settings(1, {{4, [&](int r, int j) { return j == 1 ? d[static_cast<std::size_t>(r)] : 0.0; }, {}}});
        const double lanes[4] = {1.0, 1.0, big, -big};  // lane j holds row 3 - j
        double part = 0.0;
        for (int j = 3; j >= 0; --j) part += lanes[j];
        ASSERT_NE(part, ((lanes[0] + lanes[1]) + lanes[2]) + lanes[3]);
        EXPECT_EQ(rows_error_of(8, solution_of({x(0)}), settings, predictor_of({0, 1, 2, 3})), part / 4.0);
    }
    // The weight total adds lanes as (W0 + W2) + (W1 + W3) in single precision: with lane
    // weights 2^24, 1, 1 and 0 that loses both 1s, where a sum in lane order or in double
    // keeps them. Every difference is 1, so the lane values sum to 2^24 + 2.
    {
        const double w24 = std::ldexp(1.0, 24);
        const Settings settings = make_settings(
            1, {{4, [](int, int j) { return j == 1 ? 1.0 : 0.0; }, [=](int r) { return r == 3 ? w24 : r == 0 ? 0.0 : 1.0; }}});
        EXPECT_EQ(rows_error_of(8, solution_of({x(0)}), settings, predictor_of({0, 1, 2, 3})), (w24 + 2.0) / w24);
    }
    // Metric 0: a large value then 1s in one lane (1e8 in single precision on the predictor's
    // rows, 1e16 in double on whole series); only the compensated sum keeps the 1s.
    const int n = 9;
    auto settings_with = [&](double big_value) {
        return make_settings(1, {{2 * n, [=](int r, int j) {
                                      if (j == 0 || r % 2 != 0) return 0.0;
                                      return r == 0 ? big_value : 1.0;
                                  }, {}}});
    };
    {
        std::vector<int> rows;
        for (int i = 0; i < n; ++i) rows.insert(rows.end(), {1, 1, 1, 2 * i});  // lane 0 reads row 2i
        float s = 0, c = 0, w = 0, cw = 0, naive = 0;
        for (int i = 0; i < n; ++i) {
            const float term = i == 0 ? 1e8f : 1.0f;
            kahan(s, c, term);
            kahan(w, cw, 1.0f);
            naive += term;
        }
        ASSERT_NE(s, naive);
        const double expected = static_cast<double>((s / w) * w) / static_cast<double>((w + w) + (w + w));
        EXPECT_EQ(rows_error_of(0, solution_of({x(0)}), settings_with(1e8), predictor_of(rows)), expected);
    }
    {
        // Lane 0 holds the even rows, lane 1 the odd ones (all 0).
        double s = 0, c = 0, w = 0, cw = 0, naive = 0;
        for (int i = 0; i < n; ++i) {
            const double term = i == 0 ? 1e16 : 1.0;
            kahan(s, c, term);
            kahan(w, cw, 1.0);
            naive += term;
        }
        ASSERT_NE(s, naive);
        const double expected = (0.0 + (s / w) * w) / (w + w);
        EXPECT_EQ(series_error_of(0, solution_of({x(0)}), settings_with(1e16)), expected);
    }
}

TEST(MeanErrorMetrics, WholeSeriesPairsRowsAfterTheHistory) {
    // R = H + 3: pairs (H + 1, H), then H + 2 alone with weights (w, 0); the counter grows by 3.
    const int H = 4;
    Settings settings = make_settings(1, {{H + 3, [](int r, int j) { return j == 0 ? 0.0 : r >= H ? 1.0 + (r - H) : NaN; },
                                           [](int r) { return r == H + 2 ? 2.0 : 1.0; }}},
                                      H);
    settings.metric = 8;
    const Solution s = solution_of({x(0)});
    const std::int64_t before = settings.evaluations;
    const double e = s.error_on_series(settings, 0);
    EXPECT_EQ(settings.evaluations - before, 3);
    // Lane 0: rows H (1) and H + 2 (3, weight 2); lane 1: row H + 1 (2) and the repeat at weight 0.
    EXPECT_DOUBLE_EQ(e, (1.0 + 2.0 * 3.0 + 2.0) / 4.0);
    EXPECT_TRUE(same_bits(e, series_reference(8, s, settings.training_data, settings)));
}

TEST(FitnessDispatch, MetricSelectionAndEntryPoints) {
    EXPECT_EQ(scoring_metric(1, 5), 0);
    EXPECT_EQ(scoring_metric(12, 5), 12);
    EXPECT_EQ(scoring_metric(10, 1), 10);
    EXPECT_EQ(scoring_metric(14, 1), 0);
    EXPECT_EQ(scoring_metric(1, -3), 1);
    EXPECT_EQ(scoring_metric(16, 9), 0);
    for (int id = 0; id < metric_count; ++id) {
        EXPECT_NE(metric_kernels(id).rows, nullptr) << id;
        EXPECT_NE(metric_kernels(id).series, nullptr) << id;
    }

    // Differences 1, 2, 3, 4: metric 1 gives 7.5, metric 0 gives 2.5.
    const Settings base = make_settings(1, {{4, [](int r, int j) { return j == 0 ? 0.0 : r + 1.0; }, {}}});
    const Solution s = solution_of({x(0)});
    const Predictor p = predictor_of({0, 1, 2, 3});
    EXPECT_EQ(rows_error_of(1, s, base, p, 4), 7.5);
    EXPECT_EQ(rows_error_of(1, s, base, p, 5), 2.5);
    EXPECT_EQ(rows_error_of(1, s, base, p, -3), 7.5);
    EXPECT_EQ(series_error_of(1, s, base, 9), 2.5);

    for (int id : {16, -1}) {
        Settings settings = base;
        settings.metric = id;
        const Fitness_pair on_0 = s.fitness(settings, 0);
        EXPECT_TRUE(std::isnan(on_0.error));
        EXPECT_EQ(on_0.complexity, 1.0);
        EXPECT_EQ(s.fitness(settings, 1).error, 2.5);
        EXPECT_TRUE(std::isnan(s.error_on_rows(Scoring_context{&settings, &p, 0})));
    }
    Settings settings = base;
    settings.metric = 1;
    // fitness scores the validation data, error_on the given data.
    settings.validation_data.series[0].columns(0, 1) = 3.0;
    EXPECT_EQ(s.fitness(settings, 0).error, (9.0 + 4 + 9 + 16) / 4);
    EXPECT_EQ(s.error_on(settings.training_data, settings, 0), 7.5);
    EXPECT_EQ(s.error_on_series(settings, 0), 7.5);
}

TEST(FitnessDispatch, QuickComplexityIsHalvedAndCapped) {
    const Settings settings = make_settings(1, {{4, [](int r, int j) { return r + j; }, {}}});
    const Predictor p = predictor_of({0, 1, 2, 3});
    Expression chain = x(0);
    while (chain.node_count() < 39) chain = add(std::move(chain), x(0));
    const Expression ten = neg(add(add(x(0), c(1)), add(x(0), add(c(1), c(2)))));
    struct Case {
        Expression tree;
        double full;
        double quick;
    };
    const std::vector<Case> cases = {{neg(chain), 40.0, 16.0}, {ten, 10.0, 5.0}, {chain, 39.0, 16.0}, {x(0), 1.0, 0.5}};
    for (const Case& k : cases) {
        const Solution s = solution_of({k.tree});
        EXPECT_EQ(s.complexity(settings), k.full);
        EXPECT_EQ(s.quick_fitness(Scoring_context{&settings, &p, 0}).complexity, k.quick);
    }
}

TEST(FitnessDispatch, RefusedExpansionScoresInfinityInsteadOfThrowing) {
    // A window over a call expands the called code as a tree: 2^32 nodes here, refused.
    Settings settings = make_settings(1, {{6, [](int r, int j) { return r + j; }, {}}}, 1);
    settings.target.children[1] = with_n(op::DELAY, 1, {call(0, {x(0)})});
    Solution s;
    s.equations.resize(1);
    auto& code = s.equations[0].code;
    code.ops.emplace_back(math::Op::var(0));
    for (int i = 1; i < 32; ++i) code.ops.emplace_back(math::Op(op::ADD), i - 1, i - 1);
    s.equations[0].update_used();
    const Predictor p = predictor_of({1, 2, 3, 4});
    for (int id : mean_error_ids) {
        EXPECT_EQ(rows_error_of(id, s, settings, p), inf) << id;
        EXPECT_EQ(series_error_of(id, s, settings), inf) << id;
    }
}
