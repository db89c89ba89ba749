// The linear-fitting worker's run up to its strategies: the target's two sides, the design, the
// cleaning and sampling of rows, the statistics of the right-hand side and the deadline.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include "math/model/clock_seed.hpp"
#include "search/linear_fitting/fit_clock.hpp"
#include "search/linear_fitting/fitting_data.hpp"

namespace {

using namespace fitting_test;
using evo::Fit_outcome;
using evo::Linear_fitting_population;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Counted by the runner each Runner_scope installs, so a case can tell whether run reached the
// strategies; each case resets it to zero first.
std::atomic<int> strategy_runs{0};
void count_run(Linear_fitting_population&) { ++strategy_runs; }

// y = 2 x0 + 1 with x0 the row number, except where a test puts NaN into y.
boost::shared_ptr<evo::Settings> line_settings(int rows, const std::vector<int>& nan_rows = {}) {
    // Column 0 holds the row number and y holds 2r + 1, so a design row's source can be read back
    // from x0 alone; rows listed in nan_rows get NaN in y instead.
    return fitting_settings(1, rows, [nan_rows](int r, int c) {
        if (c == 0) return double(r);
        for (int k : nan_rows)
            if (k == r) return NaN;
        return 2.0 * r + 1.0;
    });
}

// The original row each design row came from, checking that rhs moved with it.
std::vector<int> source_rows(const Linear_fitting_population& w) {
    std::vector<int> rows;
    for (Eigen::Index g = 0; g < w.design.rows(); ++g) {
        const double x0 = w.design(g, 0);
        // rhs is kept standardised, so scaling by rhs_deviation and adding rhs_mean restores y; it
        // matches 2 x0 + 1 only if rhs was moved together with its design row.
        const double y = w.rhs(g) * w.rhs_deviation + w.rhs_mean;
        EXPECT_NEAR(y, 2.0 * x0 + 1.0, 1e-9 * (1.0 + std::abs(y))) << "row " << g;
        rows.push_back(static_cast<int>(x0));
    }
    return rows;
}

std::vector<int> identity(int n) {
    std::vector<int> v(static_cast<std::size_t>(n));
    std::iota(v.begin(), v.end(), 0);
    return v;
}

// Installed as the clock seed source so the sample is drawn from seed 4242 and can be replayed
// below.
std::uint32_t fixed_seed(const math::Rand48&) { return 4242u; }

TEST(LinearFittingRows, KeptWholeUpTo2000UsableRowsAndSampledAbove) {
    Runner_scope runner(&count_run);
    struct Case {
        int rows;
        std::vector<int> nan_rows;
        std::vector<int> expected;  // empty: the clock-seeded sample
    };
    // Dropping rows from the back with 2003 rows and NaN at 5, 100 and 2002: row 2002 is last and
    // simply goes, then row 2001 is copied over 100, then row 2000 over 5, leaving 2000 rows.
    std::vector<int> cleaned = identity(2000);
    cleaned[5] = 2000;  // the last row is copied over each dropped one, from the back
    cleaned[100] = 2001;
    // Exactly 2000 rows are kept whole, 2003 rows with three NaN rows leave 2000 usable and are
    // also kept, and 2001 usable rows are sampled down to 1000.
    const Case cases[] = {
        {2000, {}, identity(2000)},
        {2003, {5, 100, 2002}, cleaned},
        {2001, {}, {}},
    };
    // The previous source is restored after the loop so later tests see the usual clock seed.
    const auto previous = math::set_clock_seed_source(&fixed_seed);
    for (const Case& c : cases) {
        strategy_runs = 0;
        Linear_fitting_population w;
        ASSERT_EQ(w.run(line_settings(c.rows, c.nan_rows), 0, 1, 60), Fit_outcome::fitted);
        EXPECT_EQ(strategy_runs.load(), 1);
        std::vector<int> expected = c.expected;
        if (expected.empty()) {
            // The swaps of the sample, replayed on the row numbers with the same seed.
            expected = identity(c.rows);
            math::Rand48 g(4242u);
            // Each of the first 1000 positions swaps with one drawn over the whole vector, then
            // only the first 1000 are kept.
            for (int k = 0; k < 1000; ++k) std::swap(expected[k], expected[g.next() % expected.size()]);
            expected.resize(1000);
        }
        EXPECT_EQ(source_rows(w), expected) << c.rows << " rows";
    }
    math::set_clock_seed_source(previous);
}

TEST(LinearFittingRows, RunsEndWithoutFittingWhenNothingIsUsable) {
    Runner_scope runner(&count_run);
    const std::vector<int> every_row{0, 1, 2, 3};
    auto no_call = line_settings(4);
    // A target with no call on either side gives no_target.
    no_call->target = node(op::EQUATION_EQUAL, {x(1), x(0)});
    auto no_arguments = line_settings(4);
    no_arguments->target = node(op::EQUATION_EQUAL, {x(1), call(0)});
    auto infinite_argument = fitting_settings(1, 3, [](int r, int c) { return c == 0 && r == 1 ? inf : 1.0 + r; });
    infinite_argument->target = node(op::EQUATION_EQUAL, {x(1), call(0, {div(c(1.0), sub(x(0), x(0)))})});
    const struct {
        boost::shared_ptr<evo::Settings> settings;
        Fit_outcome outcome;
    } cases[] = {
        {line_settings(4, every_row), Fit_outcome::no_finite_rows},
        {infinite_argument, Fit_outcome::no_finite_rows},  // 1/0 is inf or NaN on every row
        {no_call, Fit_outcome::no_target},
        {no_arguments, Fit_outcome::no_arguments},
        {nullptr, Fit_outcome::no_settings},
    };
    for (const auto& c : cases) {
        strategy_runs = 0;
        Linear_fitting_population w;
        // describe names the outcome when a case fails.
        EXPECT_EQ(w.run(c.settings, 0, 1, 60), c.outcome) << evo::describe(c.outcome);
        // No failing outcome may reach the strategies.
        EXPECT_EQ(strategy_runs.load(), 0);
    }
}

// The second argument, x1 + f1(x1), holds a call, so its column is all zeros; the first is x0 = r
// + 1, and the outer call makes equation 0 the one fitted.
TEST(LinearFittingRows, ArgumentHoldingACallGivesAZeroColumn) {
    auto s = fitting_settings(2, 5, [](int r, int c) { return c == 2 ? r * 3.0 : r + 10.0 * c + 1.0; }, 2);
    s->target = node(op::EQUATION_EQUAL, {x(2), call(0, {x(0), add(x(1), call(1, {x(1)}))})});
    Linear_fitting_population w;
    ASSERT_EQ(w.run(s, 0, 1, 60), Fit_outcome::fitted);
    ASSERT_EQ(w.design.rows(), 5);
    ASSERT_EQ(w.design.cols(), 2);
    for (int g = 0; g < 5; ++g) {
        EXPECT_EQ(w.design(g, 0), g + 1.0);
        EXPECT_EQ(w.design(g, 1), 0.0);
    }
    EXPECT_EQ(w.equation, 0);
}

// On the data side each call becomes the constant 1, so x1 + f1(x0) f1(x1) turns into x1 + 1, and
// with x1 = r + 1 the restored rhs is r + 2.
TEST(LinearFittingTarget, CallsOnTheDataSideBecomeOne) {
    auto s = fitting_settings(2, 4, [](int r, int c) { return c == 2 ? 7.0 : r + c; }, 2);
    s->target = node(op::EQUATION_EQUAL, {add(x(1), mul(call(1, {x(0)}), call(1, {x(1)}))), call(0, {x(0), x(1)})});
    Linear_fitting_population w;
    w.settings = s;
    Expression data_side, call_side;
    ASSERT_TRUE(w.prepare_target(data_side, call_side));
    EXPECT_EQ(data_side, add(x(1), mul(c(1.0), c(1.0))));
    EXPECT_EQ(call_side, call(0, {x(0), x(1)}));

    ASSERT_EQ(w.run(s, 0, 1, 60), Fit_outcome::fitted);
    for (int g = 0; g < 4; ++g) EXPECT_DOUBLE_EQ(w.rhs(g) * w.rhs_deviation + w.rhs_mean, g + 1.0 + 1.0);

    // With the stop flag set no call is replaced, so the data side still holds them.
    w.stop = true;
    // A set stop flag makes prepare_target return false.
    EXPECT_FALSE(w.prepare_target(data_side, call_side));
}

// The reference reads every step-th value, step = max(1, size / 200): for 1000 values step 5 gives
// 200 values, and for 4 values step 1 reads them all.
TEST(LinearFittingStatistics, StridedSampleOfAbout200Values) {
    auto strided = [](const Eigen::VectorXd& v) {
        const Eigen::Index step = std::max<Eigen::Index>(1, v.size() / 200);
        double sum = 0, n = 0;
        for (Eigen::Index i = 0; i < v.size(); i += step) sum += v(i), n += 1;
        double ss = 0;
        for (Eigen::Index i = 0; i < v.size(); i += step) ss += (v(i) - sum / n) * (v(i) - sum / n);
        return evo::Sample_statistics{sum / n, std::sqrt(ss / n)};
    };
    Eigen::VectorXd ramp(1000);
    for (int i = 0; i < 1000; ++i) ramp(i) = i * 0.5 + (i % 5 == 0 ? 0.0 : 1e6);  // only multiples of 5 are read
    Eigen::VectorXd small(4);
    small << 1, 2, 3, 4;
    for (const Eigen::VectorXd& v : {ramp, small}) {
        const auto got = Linear_fitting_population::sample_statistics(v);
        const auto want = strided(v);
        EXPECT_NEAR(got.mean, want.mean, 1e-12 * std::abs(want.mean));
        EXPECT_NEAR(got.deviation, want.deviation, 1e-9 * want.deviation);
    }
    // A constant or an empty vector gives mean 0 and deviation 1, so standardising leaves the
    // values as they are.
    for (const Eigen::VectorXd& v : {Eigen::VectorXd(Eigen::VectorXd::Constant(300, 5.0)), Eigen::VectorXd()}) {
        const auto got = Linear_fitting_population::sample_statistics(v);
        EXPECT_EQ(got.mean, 0.0);
        EXPECT_EQ(got.deviation, 1.0);
    }
}

TEST(LinearFittingStatistics, ConstantRightHandSideStaysUnchanged) {
    Linear_fitting_population w;
    ASSERT_EQ(w.run(fitting_settings(1, 50, [](int r, int c) { return c == 0 ? r : 5.0; }), 0, 1, 60),
              Fit_outcome::fitted);
    EXPECT_EQ(w.rhs_mean, 0.0);
    EXPECT_EQ(w.rhs_deviation, 1.0);
    // The constant 5 passes through unscaled.
    EXPECT_TRUE((w.rhs.array() == 5.0).all());
}

// Times are in microseconds; the limit passes only when whole elapsed seconds exceed it, so with
// 30 s, 31 s minus one microsecond is still in time and 31 s is past; an unset start never passes.
TEST(LinearFittingDeadline, CountsWholeElapsedSecondsOnly) {
    constexpr std::int64_t s = 1000000;
    const struct {
        std::int64_t start, now, limit;
        bool passed;
    } cases[] = {
        {0, s - 1, 0, false},     {0, s, 0, true},
        {7, 7 + 30 * s, 30 * s, false}, {7, 7 + 31 * s - 1, 30 * s, false}, {7, 7 + 31 * s, 30 * s, true},
        {evo::fit_clock_not_set, 1000 * s, 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(evo::fit_time_limit_passed(c.start, c.now, c.limit), c.passed) << c.now - c.start << " us";
}

TEST(LinearFittingDesign, RefusedBeyond256MiBBeforeAnythingIsAllocated) {
    // 1000 rows times 40000 arguments would be 320 MB of doubles.
    auto s = fitting_settings(1, 1000, [](int r, int) { return r; });
    // 1000 × 40000 × 8 bytes is 320,000,000, above 256 MiB = 268,435,456.
    std::vector<Expression> args(40000, x(0));
    s->target = node(op::EQUATION_EQUAL, {x(1), call(0, std::move(args))});
    Runner_scope runner(&count_run);
    strategy_runs = 0;
    Linear_fitting_population w;
    EXPECT_EQ(w.run(s, 0, 1, 60), Fit_outcome::design_too_large);
    // An empty design shows the size was refused before the matrix was made.
    EXPECT_EQ(w.design.size(), 0);
    EXPECT_EQ(strategy_runs.load(), 0);

    Log_record log;
    Unchanged_priority_scope priority;
    // thread_body turns the refusal into one log line and leaves running false.
    w.thread_body(s, 0, 1, 60, log.sink());
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Linear fitting skipped: the design matrix would exceed 256 MiB"});
    EXPECT_FALSE(w.running.load());
}

}  // namespace
