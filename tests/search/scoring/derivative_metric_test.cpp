// The derivative error: slopes between data variables against the slopes a model implies.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "math/metrics/weighted_median.hpp"
#include "tests/search/scoring/scoring_fixture.hpp"

using namespace evo;
using namespace scoring_test;

namespace {

constexpr int rows = 20;

// x0 = r + 0.25, x1 = 2r + 0.5 (or the given x1), y = r mod 3; the target x1 = f0(x0).
Settings slopes(std::function<double(int)> x1 = [](int r) { return 2.0 * r + 0.5; }) {
    Settings s = make_settings(2, {{rows, [=](int r, int j) { return j == 0 ? r + 0.25 : j == 1 ? x1(r) : r % 3; }, {}}});
    s.target = node(op::EQUATION_EQUAL, {x(1), call(0, {x(0)})});
    return s;
}

}  // namespace

TEST(DerivativeError, ModelSlopesAgainstDataSlopes) {
    const Settings settings = slopes();
    const Solution twice = solution_of({mul(c(2), x(0))});
    const Solution same = solution_of({x(0)});
    // x1 = 2 x0 holds: every slope agrees and the residual is 0.
    EXPECT_EQ(series_error_of(10, twice, settings), 0.0);
    EXPECT_EQ(rows_error_of(10, twice, settings, predictor_of({3, 7, 11, 15})), 0.0);
    // x1 = x0: M = 2, A = 0.5 and s1 = 2 s0, a tie that takes the second orientation, where
    // every term is 2 x |-1 + 0.5| = 1; plus ln(1 + m^2) / 64 of the residual's median m.
    math::Weighted_median m;
    for (int r = 1; r <= rows - 2; ++r) m.add(r + 0.25, 1.0);
    EXPECT_NEAR(series_error_of(10, same, settings), 1.0 + std::log(1.0 + m.value() * m.value()) / 64.0, 1e-12);
    math::Weighted_median m4;
    for (int r : {15, 11, 7, 3}) m4.add(r + 0.25, 1.0);
    EXPECT_NEAR(rows_error_of(10, same, settings, predictor_of({3, 7, 11, 15})),
                1.0 + std::log(1.0 + m4.value() * m4.value()) / 64.0, 1e-12);
}

TEST(DerivativeError, RowsMovedInsideTheSeriesAndPairsCounted) {
    // A curved x1, so that each row has its own slope.
    Settings settings = slopes([](int r) { return 0.25 * (r + 0.25) * (r + 0.25) + 0.5; });
    const Solution same = solution_of({x(0)});
    auto at = [&](int row) { return rows_error_of(10, same, settings, predictor_of({row, row, row, row})); };
    ASSERT_TRUE(std::isfinite(at(1)));
    EXPECT_TRUE(same_bits(at(0), at(1)));
    EXPECT_TRUE(same_bits(at(-1), inf));  // moved to row 0, which has no row before it
    EXPECT_TRUE(same_bits(at(rows - 1), at(rows - 2)));
    EXPECT_FALSE(same_bits(at(2), at(1)));

    // One pair of continuous variables: the predictor's path counts 4 per entry for it, the
    // whole-series path R - H for the residual and twice that for the pair.
    settings.metric = 10;
    settings.context.history_rows = 3;
    const Predictor p = predictor_of({1, 2, 3, 4, 5, 6, 7, 8});
    std::int64_t before = settings.evaluations;
    same.error_on_rows(Scoring_context{&settings, &p, 0});
    EXPECT_EQ(settings.evaluations - before, 8);
    before = settings.evaluations;
    same.error_on_series(settings, 0);
    EXPECT_EQ(settings.evaluations - before, 3 * (rows - 3));
}

TEST(DerivativeError, WithoutTwoContinuousVariablesOrRowsItIsInfinity) {
    const Solution same = solution_of({x(0)});
    // y takes the whole values 0, 1, 2: only x0 is continuous.
    Settings one_variable = slopes();
    one_variable.target = node(op::EQUATION_EQUAL, {x(2), call(0, {x(0)})});
    EXPECT_EQ(series_error_of(10, same, one_variable), inf);
    EXPECT_EQ(rows_error_of(10, same, one_variable, predictor_of({3, 4, 5, 6})), inf);
    // Two rows: no row has neighbours on both sides.
    Settings short_series = make_settings(2, {{2, [](int r, int j) { return r * (j + 1.5) + 0.25; }, {}}});
    short_series.target = node(op::EQUATION_EQUAL, {x(1), call(0, {x(0)})});
    EXPECT_EQ(series_error_of(10, same, short_series), inf);
    // A call the solution cannot write out, and one whose written-out tree passes every bound.
    Settings missing = slopes();
    missing.target.children[1].op.index = 4;
    EXPECT_EQ(series_error_of(10, same, missing), inf);
    Solution doubling;
    doubling.equations.resize(1);
    auto& code = doubling.equations[0].code;
    code.ops.emplace_back(math::Op::var(0));
    for (int i = 1; i < 12; ++i) code.ops.emplace_back(math::Op(op::ADD), i - 1, i - 1);
    doubling.equations[0].update_used();
    Settings nested = slopes();
    nested.target.children[1] = call(0, {call(0, {call(0, {x(0)})})});  // 2^11 leaves, each the inner call
    EXPECT_EQ(series_error_of(10, doubling, nested), inf);
    EXPECT_EQ(rows_error_of(10, doubling, nested, predictor_of({3, 4, 5, 6})), inf);
}
