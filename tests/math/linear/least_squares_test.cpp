#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "math/linear/least_squares.hpp"

using math::Information_criterion;
using math::least_squares_solve;
using math::Least_squares_trace;

namespace {

const double nan_ = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// Deterministic values in [-1, 1) so every run sees the same systems.
struct Lcg {
    std::uint64_t state;
    double next() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) * 0x1p-52 - 1.0;
    }
};

Eigen::MatrixXd random_matrix(Eigen::Index n, Eigen::Index m, std::uint64_t seed, double scale = 1.0) {
    Lcg g{seed};
    Eigen::MatrixXd a(n, m);
    for (Eigen::Index j = 0; j < m; ++j)
        for (Eigen::Index i = 0; i < n; ++i) a(i, j) = scale * g.next();
    return a;
}

Eigen::VectorXd random_vector(Eigen::Index n, std::uint64_t seed, double scale = 1.0) {
    return random_matrix(n, 1, seed, scale).col(0);
}

}  // namespace

TEST(LeastSquares, FirstPassesStartAtLambdaOneThenStepDown) {
    const Eigen::MatrixXd a = random_matrix(32, 4, 1);
    Least_squares_trace trace;
    least_squares_solve(a, random_vector(32, 2), Information_criterion::corrected_aic, &trace);
    ASSERT_GE(trace.passes.size(), 2u);
    EXPECT_EQ(trace.passes[0].p, 0.5);
    EXPECT_EQ(trace.passes[0].lambda, 1.0);
    EXPECT_EQ(trace.passes[1].p, 0.34375);
    EXPECT_NEAR(trace.passes[1].lambda, std::pow(10.0, -6.25), 1e-15 * std::pow(10.0, -6.25));
}

TEST(LeastSquares, RecoversAWellPosedLinearModel) {
    // Tiny noise makes a vanishing ridge best, so the fit must come out close to the true model.
    for (const auto& [n, m] : {std::pair{32, 4}, {1000, 10}, {200, 30}}) {
        SCOPED_TRACE(testing::Message() << n << "x" << m);
        const Eigen::MatrixXd a = random_matrix(n, m, 3 + m);
        const Eigen::VectorXd truth = random_vector(m, 5, 3.0);
        const Eigen::VectorXd b = a * truth + random_vector(n, 7, 1e-6);
        for (auto criterion : {Information_criterion::aic, Information_criterion::corrected_aic}) {
            const Eigen::VectorXd x = least_squares_solve(a, b, criterion);
            ASSERT_EQ(x.size(), m);
            EXPECT_LT((x - truth).cwiseAbs().maxCoeff(), 1e-5);
        }
    }
}

TEST(LeastSquares, CriterionOfTheFirstPass) {
    // One column: a^T a is the single singular value s = |a|^2, and at lambda = 1 the coefficient
    // is s a^T b / (s^2 + 1) and the parameter count min(n, 1) - 1 + 1 / (s^2 + 1).
    struct Case {
        Eigen::VectorXd column, b;
        Information_criterion criterion;
    };
    const Eigen::VectorXd a3 = (Eigen::VectorXd(3) << 1, 2, -1).finished();
    const Eigen::VectorXd b3 = (Eigen::VectorXd(3) << 0.5, 3, 1).finished();
    const Eigen::VectorXd a2 = (Eigen::VectorXd(2) << 0.2, 0.1).finished();
    const Eigen::VectorXd b2 = (Eigen::VectorXd(2) << 1, -2).finished();
    const Case cases[] = {
        {a3, b3, Information_criterion::aic},
        {a3, b3, Information_criterion::corrected_aic},
        {a2, b2, Information_criterion::corrected_aic},  // n - k - 1 < 1: the denominator is floored at 1
    };
    for (const Case& c : cases) {
        const double n = static_cast<double>(c.column.size());
        const double s = c.column.squaredNorm();
        const double x = s / (s * s + 1.0) * c.column.dot(c.b);
        const double k = 1.0 / (s * s + 1.0);
        double want = n * std::log((c.column * x - c.b).squaredNorm() / n) + 2 * k;
        if (c.criterion == Information_criterion::corrected_aic) want += 2 * k * (k + 1) / std::max(1.0, n - k - 1);
        Least_squares_trace trace;
        least_squares_solve(c.column, c.b, c.criterion, &trace);
        ASSERT_FALSE(trace.passes.empty());
        EXPECT_NEAR(trace.passes[0].criterion, want, 1e-12);
    }
    // Fewer rows than columns: a^T a = [[1, 1], [1, 1]] has s = (2, 0), so at lambda = 1 the
    // coefficients are (0.4, 0.4) and the count starts from min(n, m) = 1: k = 1 - 1 + 1/5 + 1.
    Least_squares_trace wide;
    least_squares_solve(Eigen::MatrixXd::Ones(1, 2), Eigen::VectorXd::Ones(1), Information_criterion::aic, &wide);
    ASSERT_FALSE(wide.passes.empty());
    EXPECT_NEAR(wide.passes[0].criterion, std::log(0.04) + 2 * 1.2, 1e-12);
}

TEST(LeastSquares, RankDeficientCriterionCountsTheZeroSingularValueTwice) {
    // Five rows, two equal columns a: a^T a = |a|^2 [[1, 1], [1, 1]] has s = (2|a|^2, 0) and rank
    // r = 1. At lambda = 1 the coefficients are both s1 a.b / (s1^2 + 1), and the parameter count
    // is min(n, m) - r = 1 plus the filter terms 1 / (s1^2 + 1) and 1 / (0 + 1).
    const Eigen::VectorXd a = (Eigen::VectorXd(5) << 1, 2, -1, 0.5, 3).finished();
    const Eigen::VectorXd b = (Eigen::VectorXd(5) << 0.5, 3, 1, -2, 4).finished();
    Eigen::MatrixXd design(5, 2);
    design << a, a;
    const double n = 5.0;
    const double s1 = 2.0 * a.squaredNorm();  // 30.5
    const double coefficient = s1 * a.dot(b) / (s1 * s1 + 1.0);
    const double rss = (2.0 * coefficient * a - b).squaredNorm();
    const double k = (2.0 - 1.0) + 1.0 / (s1 * s1 + 1.0) + 1.0;
    const double aic = n * std::log(rss / n) + 2.0 * k;
    const double corrected = aic + 2.0 * k * (k + 1.0) / (n - k - 1.0);  // n - k - 1 is about 1.999
    for (const auto& [criterion, want] :
         {std::pair{Information_criterion::aic, aic}, std::pair{Information_criterion::corrected_aic, corrected}}) {
        Least_squares_trace trace;
        const Eigen::VectorXd x = least_squares_solve(design, b, criterion, &trace);
        ASSERT_FALSE(trace.passes.empty());
        EXPECT_EQ(trace.passes[0].lambda, 1.0);
        EXPECT_NEAR(trace.passes[0].criterion, want, 1e-12);
        EXPECT_NEAR(x[0], x[1], 1e-12);
    }
}

TEST(LeastSquares, SearchStepsAndStopsByItsRules) {
    // Replays the step rule on the recorded criteria: x1.25 after an improvement, else reverse and
    // halve; only the last pass may meet a stop rule, and it must meet one unless the limit ends it.
    struct Case {
        Eigen::Index n, m;
        double noise;
        Information_criterion criterion;
    };
    const Case cases[] = {{32, 4, 0.1, Information_criterion::corrected_aic},
                          {32, 3, 1e-3, Information_criterion::aic},
                          {500, 8, 1e-7, Information_criterion::corrected_aic}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << "x" << c.m << " noise " << c.noise);
        const Eigen::MatrixXd a = random_matrix(c.n, c.m, 60 + c.m);
        Least_squares_trace trace;
        least_squares_solve(a, a * random_vector(c.m, 61) + random_vector(c.n, 62, c.noise), c.criterion, &trace);
        const auto& passes = trace.passes;
        ASSERT_GE(passes.size(), 3u);
        double previous = inf, step = -0.125;
        for (std::size_t i = 0;; ++i) {
            const double w = passes[i].criterion;
            const bool stop = (!std::isfinite(w) && !std::isfinite(previous)) ||
                              (std::abs(step) < 0.001 && std::abs(w - previous) < 1e-6);
            if (i + 1 == passes.size()) {
                EXPECT_TRUE(stop || passes.size() == static_cast<std::size_t>(math::least_squares_max_passes));
                break;
            }
            ASSERT_FALSE(stop) << "pass " << i;
            step *= w < previous ? 1.25 : -0.5;
            ASSERT_EQ(passes[i + 1].p, passes[i].p + step) << "pass " << i + 1;
            previous = w;
        }
    }
}

TEST(LeastSquares, NonFiniteOrExactFirstPassStopsAtOnce) {
    struct Case {
        const char* name;
        Eigen::MatrixXd a;
        Eigen::VectorXd b;
        bool finite_result;
    };
    const Eigen::MatrixXd a = random_matrix(16, 3, 11);
    Eigen::VectorXd nan_b = random_vector(16, 12), inf_b = nan_b;
    nan_b[5] = nan_;
    inf_b[0] = inf;
    Eigen::MatrixXd nan_a = a;
    nan_a(3, 1) = nan_;
    const Case cases[] = {
        {"zero right-hand side", a, Eigen::VectorXd::Zero(16), true},
        {"NaN in b", a, nan_b, false},
        {"infinity in b", a, inf_b, false},
        {"NaN in A", nan_a, random_vector(16, 13), false},
        {"no rows", Eigen::MatrixXd(0, 2), Eigen::VectorXd(0), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Least_squares_trace trace;
        const Eigen::VectorXd x = least_squares_solve(c.a, c.b, Information_criterion::corrected_aic, &trace);
        EXPECT_EQ(trace.passes.size(), 1u);
        ASSERT_EQ(x.size(), c.a.cols());
        if (c.finite_result) EXPECT_EQ(x, Eigen::VectorXd::Zero(c.a.cols()));
        else EXPECT_FALSE(x.allFinite());
    }
    // A failed decomposition must not leak stale memory into the result: every entry is NaN.
    EXPECT_TRUE(least_squares_solve(nan_a, random_vector(16, 13), Information_criterion::aic).array().isNaN().all());
}

TEST(LeastSquares, IdenticalColumnsShareTheirCoefficient) {
    // The decomposition of a singular a^T a rarely yields an exact 0; rounding noise in its place
    // must not turn into opposite coefficients on the two copies.
    for (const auto& [n, m] : {std::pair{40, 4}, {1000, 10}, {32, 2}}) {
        for (std::uint64_t seed = 1; seed <= 3; ++seed) {
            SCOPED_TRACE(testing::Message() << n << "x" << m << " seed " << seed);
            Eigen::MatrixXd a = random_matrix(n, m, 20 + seed);
            a.col(m - 1) = a.col(0);
            Eigen::VectorXd truth = random_vector(m, 30 + seed, 2.0);
            truth[m - 1] = 0.0;
            const Eigen::VectorXd b = a * truth + random_vector(n, 40 + seed, 0.01);
            for (auto criterion : {Information_criterion::aic, Information_criterion::corrected_aic}) {
                const Eigen::VectorXd x = least_squares_solve(a, b, criterion);
                ASSERT_TRUE(x.allFinite());
                EXPECT_NEAR(x[0], x[m - 1], 1e-9);
                EXPECT_NEAR(x[0] + x[m - 1], truth[0], 0.05);
            }
        }
    }
}

TEST(LeastSquares, NeverRunsMoreThanTheLimitOfPasses) {
    struct Case {
        Eigen::Index n, m;
        double a_scale, b_scale;
    };
    const Case cases[] = {{1, 1, 1, 1}, {1, 5, 1, 1}, {3, 8, 1, 1}, {32, 4, 1, 1}, {32, 4, 1e-150, 1},
                          {32, 4, 1e150, 1e-150}, {100, 20, 1, 1e6}, {500, 3, 1e-3, 1e3}};
    for (const Case& c : cases) {
        for (std::uint64_t seed = 1; seed <= 5; ++seed) {
            SCOPED_TRACE(testing::Message() << c.n << "x" << c.m << " seed " << seed);
            Least_squares_trace trace;
            least_squares_solve(random_matrix(c.n, c.m, seed, c.a_scale), random_vector(c.n, seed + 100, c.b_scale),
                                Information_criterion::corrected_aic, &trace);
            EXPECT_GE(trace.passes.size(), 1u);
            EXPECT_LE(trace.passes.size(), static_cast<std::size_t>(math::least_squares_max_passes));
        }
    }
}

TEST(LeastSquares, BadShapes) {
    EXPECT_THROW(least_squares_solve(Eigen::MatrixXd::Ones(3, 2), Eigen::VectorXd::Ones(4), Information_criterion::aic),
                 std::invalid_argument);
    EXPECT_EQ(least_squares_solve(Eigen::MatrixXd(3, 0), Eigen::VectorXd::Ones(3), Information_criterion::aic).size(), 0);
}
