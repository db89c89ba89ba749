#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "math/model/context.hpp"
#include "math/data/data_set.hpp"
#include "math/model/expression.hpp"
#include "math/data/spline.hpp"
#include "math/model/rand48.hpp"

using namespace math;

namespace {
const double nan_ = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

Spline_points points_of(const std::vector<double>& x, const std::vector<double>& y) {
    Spline_points p;
    for (std::size_t i = 0; i < x.size(); ++i) p.push_back({x[i], y[i], 1.0});
    return p;
}

Spline_points line_points(int n, double (*f)(double)) {
    Spline_points p;
    for (int i = 0; i < n; ++i) p.push_back({double(i), f(double(i)), 1.0});
    return p;
}

// A data set whose series hold the columns x, y and weight; variables 0, 1, 2 read them.
struct Fixture {
    Data_set data;
    Context context;
    Expression x{Op::var(0)}, y{Op::var(1)}, w{Op::var(2)};
    Fixture() {
        context.add_variable("x", 0);
        context.add_variable("y", 1);
        context.add_variable("w", 2);
    }
    void add_series(const std::vector<double>& xs, const std::vector<double>& ys, std::vector<double> ws = {}) {
        if (ws.empty()) ws.assign(xs.size(), 1.0);
        Data_series s;
        s.columns.add_column(kx::aligned_vector<double>(xs.begin(), xs.end()));
        s.columns.add_column(kx::aligned_vector<double>(ys.begin(), ys.end()));
        s.columns.add_column(kx::aligned_vector<double>(ws.begin(), ws.end()));
        data.series.push_back(std::move(s));
    }
};

std::vector<double> range(int n, double (*f)(double)) {
    std::vector<double> v;
    for (int i = 0; i < n; ++i) v.push_back(f(double(i)));
    return v;
}
double identity(double x) { return x; }
}  // namespace

TEST(Spline, ScalesAndKnotsOfOneSeries) {
    Spline_set set;
    std::vector<Spline_fit_data> fits;
    set.fit_ranges({line_points(100, identity)}, 3, fits);
    ASSERT_EQ(set.splines.size(), 1u);
    const Spline& s = set.splines[0];
    EXPECT_DOUBLE_EQ(s.x_shift, 49.5);
    EXPECT_DOUBLE_EQ(s.x_scale, 50.0);
    EXPECT_NEAR(s.lo, -0.01, 1e-12);
    EXPECT_NEAR(s.hi, 99.01, 1e-12);
    EXPECT_EQ(s.knots.size(), 56u);
    EXPECT_EQ(s.basis_count(), 52);
    EXPECT_EQ(fits[0].m, 52);
    // Clamped ends: the first and last degree + 1 knots coincide.
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(s.knots[i], s.knots[0]);
        EXPECT_EQ(s.knots[55 - i], s.knots[55]);
    }
    EXPECT_LT(s.knots[3], s.knots[4]);
}

TEST(Spline, SeveralSeriesShareGlobalScalesAndThinTheirKnots) {
    Spline_set set;
    std::vector<Spline_fit_data> fits;
    set.fit_ranges({line_points(10, identity), line_points(10, identity)}, 3, fits);
    ASSERT_EQ(set.splines.size(), 2u);
    for (const Spline& s : set.splines) {
        EXPECT_DOUBLE_EQ(s.x_scale, 2500.0);
        EXPECT_DOUBLE_EQ(s.lo, -12.5);
        EXPECT_DOUBLE_EQ(s.hi, 21.5);
        EXPECT_EQ(s.knots.size(), 8u);  // one cubic piece
        EXPECT_EQ(s.basis_count(), 4);
    }
}

TEST(Spline, OneSplineUpToTheSingleSeriesLimit) {
    struct Case {
        int points;
        int distinct;
    };
    for (Case c : {Case{20000, 20000}, Case{20001, 20000}}) {
        SCOPED_TRACE(c.points);
        Spline_points p;
        // Reverse order: the points are sorted before counting the distinct values.
        for (int i = c.points - 1; i >= 0; --i) p.push_back({double(std::min(i, c.distinct - 1)), 1.0, 1.0});
        Spline_set set;
        std::vector<Spline_fit_data> fits;
        set.fit_ranges({p}, 3, fits);
        ASSERT_EQ(set.splines.size(), 1u);
        EXPECT_EQ(fits[0].n, c.points);
        EXPECT_LT(set.splines[0].lo, 0.0);
        EXPECT_GT(set.splines[0].hi, c.distinct - 1.0);
        EXPECT_EQ(set.splines[0].knots.size(), 1006u);  // 1000 positions at most
    }
}

TEST(Spline, LongSeriesIsCutIntoOverlappingWindowsThatKeepEqualXTogether) {
    // x counts distinct values, with a run of 10 equal x at value 5015 and a run of 11 at value
    // 9999 (where the first window reaches 10000 distinct values).
    Spline_points p;
    for (int v = 0; static_cast<int>(p.size()) < 25000; ++v) {
        const int copies = v == 5015 ? 10 : v == 9999 ? 11 : 1;
        for (int c = 0; c < copies && static_cast<int>(p.size()) < 25000; ++c) p.push_back({double(v), std::sin(v / 100.0), 1.0});
    }
    Spline_set set;
    std::vector<Spline_fit_data> fits;
    set.fit_ranges({p}, 3, fits);
    // Windows [0, 10019), [5015, 15034), [10034, 20034), [15000, 25000): the first ends after the
    // whole run at 9999; the second would start at 5019, inside the run at 5015, and moves back;
    // the last starts 10000 points before the end.
    const int starts[] = {0, 5015, 10034, 15000};
    const int ends[] = {10019, 15034, 20034, 25000};
    ASSERT_EQ(set.splines.size(), 4u);
    const double x_width = (p[18750].x - p[6250].x) * 10000.0 / 25000.0;
    const double widen = 0.01 * x_width / 1000.0;
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(fits[k].n, ends[k] - starts[k]);
        EXPECT_DOUBLE_EQ(set.splines[k].x_scale, x_width);
        EXPECT_NEAR(set.splines[k].lo, p[starts[k]].x - widen, 1e-9);
        EXPECT_NEAR(set.splines[k].hi, p[ends[k] - 1].x + widen, 1e-9);
        EXPECT_EQ(set.splines[k].knots.size(), 1006u);
    }
}

TEST(Spline, DegenerateWindows) {
    // One point: its centre is 0/0, so the spline has no value anywhere.
    Spline_set one;
    std::vector<Spline_fit_data> fits;
    one.fit_ranges({points_of({3.0}, {2.0})}, 3, fits);
    ASSERT_EQ(one.splines.size(), 1u);
    EXPECT_EQ(one.splines[0].degree, 1);
    one.splines[0].solve(fits[0], 0.5);
    EXPECT_TRUE(std::isnan(one.value(3.0)));

    // All x equal: the range is [x, x + 1], widened at both ends.
    Spline_set same;
    same.fit_ranges({points_of({2, 2, 2, 2}, {1, 2, 3, 4})}, 3, fits);
    ASSERT_EQ(same.splines.size(), 1u);
    const Spline& s = same.splines[0];
    EXPECT_LT(s.lo, 2.0);
    EXPECT_GT(s.hi, 3.0);
    EXPECT_NEAR(2.0 - s.lo, s.hi - 3.0, 1e-15);
    EXPECT_LT(2.0 - s.lo, 1e-2);

    // More than half the x values equal: the window's own x scale is 0 and nothing is fitted.
    Spline_points flat = points_of({1, 1, 1, 1, 1, 1, 1, 2, 3}, {0, 1, 2, 3, 4, 5, 6, 5, 6});
    Spline_set zero_scale;
    zero_scale.fit_ranges({flat}, 3, fits);
    ASSERT_EQ(zero_scale.splines[0].x_scale, 0.0);
    zero_scale.splines[0].solve(fits[0], 0.5);
    for (double x : {1.0, 2.0, 2.5}) {
        EXPECT_TRUE(std::isnan(zero_scale.value(x))) << x;
        EXPECT_TRUE(std::isnan(zero_scale.derivative(x, 1))) << x;
    }
}

TEST(Spline, BandValuesMatchTheReferenceRecursion) {
    for (int degree : {1, 2, 3, 5}) {
        Spline_set set;
        std::vector<Spline_fit_data> fits;
        set.fit_ranges({line_points(40, [](double x) { return x * x; })}, degree, fits);
        const Spline& s = set.splines[0];
        const int m = s.basis_count();
        std::vector<double> band(static_cast<std::size_t>(degree) + 1);
        // Points between knots, on interior knots and at both ends of the knot vector.
        std::vector<double> ts;
        for (int i = 0; i <= 200; ++i) ts.push_back(s.knots.front() + (s.knots.back() - s.knots.front()) * i / 200.0);
        ts.insert(ts.end(), s.knots.begin(), s.knots.end());
        for (double t : ts) {
            for (int r = 0; r <= degree; ++r) {
                const int first = s.band_at(t, r, band.data());
                for (int j = 0; j < m; ++j) {
                    const double want = r == 0 ? s.basis(j, t, degree) : s.basis_derivative(j, t, r, degree);
                    const double got = (first >= 0 && j >= first && j <= first + degree) ? band[static_cast<std::size_t>(j - first)] : 0.0;
                    ASSERT_EQ(got, want) << "degree " << degree << " order " << r << " t " << t << " j " << j;
                }
            }
        }
    }
}

TEST(Spline, CubicReproducesAQuadraticAndDerivativesOfALine) {
    Fixture f;
    f.add_series(range(100, identity), range(100, [](double x) { return 0.5 * x * x - 3 * x + 7; }));
    auto set = make_spline_set(f.data, 0.5, f.x, f.y, f.w, f.context, 3);
    ASSERT_EQ(set->splines.size(), 1u);
    for (int i = 0; i < 100; ++i) EXPECT_NEAR(set->value(i), 0.5 * i * i - 3 * i + 7, 1e-6) << i;

    Fixture g;
    g.add_series(range(50, identity), range(50, [](double x) { return 3 * x + 2; }));
    set = make_spline_set(g.data, 0.5, g.x, g.y, g.w, g.context, 3);
    const Spline& s = set->splines[0];
    for (double x : {0.0, 10.25, 31.0, 49.0}) {
        EXPECT_NEAR(s.derivative(x, 1), 3.0, 1e-8) << x;
        EXPECT_NEAR(s.derivative(x, 2), 0.0, 1e-8) << x;
        EXPECT_NEAR(set->derivative(x, 1), 3.0, 1e-8) << x;
    }
    EXPECT_EQ(s.derivative(10.0, 4), 0.0);
    EXPECT_TRUE(std::isnan(s.derivative(s.hi + 1, 1)));
    EXPECT_TRUE(std::isnan(s.derivative(s.lo - 1, 1)));
    EXPECT_TRUE(std::isnan(s.value(s.lo - 1e-9)));
    // At hi every basis function is 0, so the value is the centre of y.
    EXPECT_EQ(s.value(s.hi), s.y_shift);
}

TEST(Spline, NonFiniteAbscissaGivesNaN) {
    Fixture f;
    f.add_series(range(30, identity), range(30, [](double x) { return std::sin(x); }));
    auto set = make_spline_set(f.data, 0.5, f.x, f.y, f.w, f.context, 3);
    for (double x : {nan_, inf, -inf}) {
        EXPECT_TRUE(std::isnan(set->value(x))) << x;
        EXPECT_TRUE(std::isnan(set->splines[0].value(x))) << x;
        EXPECT_TRUE(std::isnan(set->derivative(x, 1))) << x;
        EXPECT_TRUE(std::isnan(set->splines[0].derivative(x, 5))) << x;
    }
}

TEST(Spline, WeightsAreClippedAndNormalised) {
    const auto xs = range(40, identity);
    const auto ys = range(40, [](double x) { return std::sin(x / 3) + (int(x) % 3) * 0.1; });
    auto fit = [&](std::vector<double> ws) {
        Fixture f;
        f.add_series(xs, ys, ws);
        return make_spline_set(f.data, 0.5, f.x, f.y, f.w, f.context, 3)->splines[0].coefficients;
    };
    const auto unit = fit(std::vector<double>(40, 1.0));
    EXPECT_EQ(fit(std::vector<double>(40, 1.0)), unit);
    const auto five = fit(std::vector<double>(40, 5.0));
    for (std::size_t k = 0; k < unit.size(); ++k) EXPECT_NEAR(five[k], unit[k], 1e-12);

    std::vector<double> negative(40, 1.0), zero(40, 1.0);
    for (int i : {3, 17, 25}) {
        negative[static_cast<std::size_t>(i)] = -2.0;
        zero[static_cast<std::size_t>(i)] = 0.0;
    }
    EXPECT_EQ(fit(negative), fit(zero));
    EXPECT_NE(fit(zero), unit);

    // All weights zero: nothing can be fitted.
    Fixture z;
    z.add_series(xs, ys, std::vector<double>(40, 0.0));
    EXPECT_TRUE(std::isnan(make_spline_set(z.data, 0.5, z.x, z.y, z.w, z.context, 3)->value(10.0)));
}

TEST(Spline, RowsWithoutFiniteInputsGiveAnEmptySet) {
    for (int series : {1, 3}) {
        Fixture f;
        for (int s = 0; s < series; ++s) f.add_series({nan_, 1, 2}, {1, inf, 3}, {1, 1, nan_});
        double score = 0.0, lambda = 0.0;
        auto set = make_spline_set(f.data, 0.5, f.x, f.y, f.w, f.context, 3, &score);
        EXPECT_TRUE(set->splines.empty());
        EXPECT_TRUE(std::isnan(score));
        EXPECT_TRUE(std::isnan(set->value(1.0)));
        EXPECT_TRUE(std::isnan(set->derivative(1.0, 1)));
        // The search tries seven steps, none of them accepted.
        set = make_spline_set_gcv(f.data, f.x, f.y, f.w, f.context, 2, &lambda, &score);
        EXPECT_TRUE(set->splines.empty());
        EXPECT_EQ(lambda, 0.5);
        EXPECT_TRUE(std::isnan(score));
    }
}

TEST(Spline, GatheringSkipsEmptySeriesButFitsTheRest) {
    Fixture f;
    f.add_series(range(10, identity), range(10, identity));
    f.add_series({nan_}, {1.0});
    f.add_series(range(10, [](double x) { return x + 100; }), range(10, identity));
    auto lists = gather_spline_points(f.data, f.x, f.y, f.w, f.context);
    ASSERT_EQ(lists.size(), 3u);
    EXPECT_EQ(lists[1].size(), 0u);
    // Inputs are whole expressions of the row.
    Expression doubled(Op::var(0));
    doubled.multiply_by(Expression(Op::constant(2.0)));
    const auto scaled = gather_spline_points(f.data, doubled, f.y, f.w, f.context);
    ASSERT_EQ(scaled[2].size(), 10u);
    EXPECT_EQ(scaled[2][3].x, 206.0);
    Spline_set set;
    std::vector<Spline_fit_data> fits;
    set.fit_ranges(lists, 3, fits);
    ASSERT_EQ(set.splines.size(), 2u);
    EXPECT_LT(set.splines[1].lo, 100.0);
    EXPECT_GT(set.splines[1].hi, 109.0);
}

TEST(Spline, BlendAcrossAnOverlap) {
    // Two constant splines over [0, 10] and [2, 18]: the overlap [2, 10] blends over [3, 9].
    Spline_set set;
    for (double level : {1.0, 3.0}) {
        Spline s;
        s.degree = 0;
        s.lo = level == 1.0 ? 0.0 : 2.0;
        s.hi = level == 1.0 ? 10.0 : 18.0;
        s.knots = {s.lo, s.hi + 1};
        s.coefficients = {1.0};
        s.y_shift = 0.0;
        s.y_scale = level;
        set.splines.push_back(s);
    }
    struct Case {
        double x;
        int first, second;
        double weight, value;
    };
    const Case cases[] = {
        {-1.0, 0, 0, 0.0, nan_}, {1.0, 0, 0, 0.0, 1.0}, {2.5, 0, 0, 0.0, 1.0}, {3.0, 0, 1, 0.0, 1.0},
        {6.0, 0, 1, 0.5, 2.0},   {9.5, 1, 1, 1.0, 3.0}, {12.0, 1, 1, 0.0, 3.0}, {20.0, 0, 0, 0.0, nan_},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        const auto l = set.locate(c.x);
        EXPECT_EQ(l.first, c.first);
        EXPECT_EQ(l.second, c.second);
        EXPECT_NEAR(l.weight, c.weight, 1e-15);
        if (std::isnan(c.value)) EXPECT_TRUE(std::isnan(set.value(c.x)));
        else EXPECT_NEAR(set.value(c.x), c.value, 1e-15);
    }
    // The blend rises monotonically between the outer eighths.
    double last = 0.0;
    for (double x = 3.0; x <= 9.0; x += 0.25) {
        const double w = set.locate(x).weight;
        EXPECT_GE(w, last);
        last = w;
    }
}

TEST(Spline, GcvScoreEqualsTheHatMatrixForm) {
    Spline_points p;
    for (int i = 0; i < 120; ++i) p.push_back({i * 0.5, std::sin(i * 0.1) + ((i * 7) % 5 - 2) * 0.05, 1.0 + (i % 4)});
    Spline_set set;
    std::vector<Spline_fit_data> fits;
    set.fit_ranges({p}, 3, fits);
    Spline& s = set.splines[0];
    const Spline_fit_data& fit = fits[0];
    const int n = fit.n, m = fit.m;
    Eigen::MatrixXd wb = Eigen::MatrixXd::Zero(n, m);
    for (int i = 0; i < n; ++i)
        for (int q = 0; q < fit.width; ++q) wb(i, fit.first[i] + q) = fit.weighted_basis[i * fit.width + q];
    for (double lambda : {0.2, 0.5, 0.8}) {
        SCOPED_TRACE(lambda);
        double score = 0.0;
        s.solve(fit, lambda, &score);
        const Eigen::VectorXd c = Eigen::Map<const Eigen::VectorXd>(s.coefficients.data(), m);
        Eigen::MatrixXd a(m, m);
        for (int i = 0; i < m; ++i)
            for (int j = 0; j < m; ++j) {
                const bool in = std::abs(i - j) <= fit.normal.width();
                const int hi = std::max(i, j), lo = std::min(i, j);
                a(i, j) = in ? fit.normal.at(hi, lo) + std::pow(10.0, 15 * lambda - 15) * fit.penalty.at(hi, lo) : 0.0;
            }
        const Eigen::MatrixXd h = wb * a.inverse() * wb.transpose();
        const double rss = (wb * c - fit.weighted_targets).squaredNorm();
        const double want = (rss / n) / std::pow((n - h.trace()) / n, 2);
        EXPECT_NEAR(score, want, 1e-9 * want);
        // The plain solve gives the same coefficients.
        s.solve(fit, lambda);
        for (int k = 0; k < m; ++k) EXPECT_NEAR(s.coefficients[k], c[k], 1e-8);
    }
}

TEST(Spline, SmoothingAmountSearchLowersTheScore) {
    Fixture f;
    f.add_series(range(200, identity), range(200, [](double x) { return std::sin(x / 20) + (int(x * 37) % 11 - 5) * 0.02; }));
    double at_half = 0.0, lambda = 0.0, best = 0.0;
    make_spline_set(f.data, 0.5, f.x, f.y, f.w, f.context, 3, &at_half);
    auto set = make_spline_set_gcv(f.data, f.x, f.y, f.w, f.context, 3, &lambda, &best);
    EXPECT_TRUE(std::isfinite(best));
    EXPECT_LE(best, at_half);
    double again = 0.0;
    make_spline_set(f.data, lambda, f.x, f.y, f.w, f.context, 3, &again);
    EXPECT_NEAR(again, best, 1e-12 * best);
    // The final coefficients are those of the chosen amount.
    auto direct = make_spline_set(f.data, lambda, f.x, f.y, f.w, f.context, 3);
    for (double x : {0.0, 50.5, 199.0}) EXPECT_NEAR(set->value(x), direct->value(x), 1e-12);
}

TEST(Spline, SmoothingReplacesTheColumnSeriesBySeries) {
    Fixture f;
    f.add_series(range(60, identity), range(60, [](double x) { return 2 * x * x; }));
    f.add_series(range(30, [](double x) { return x + 200; }), range(30, [](double x) { return x; }));
    // A row-invariant weight counts as weight 1; the zero weight would otherwise give NaN.
    smooth_variable(f.data, 1, f.x, Expression(Op::constant(0.0)), f.context, 0.5);
    // The shared scale spans both series, so each window is one short cubic piece whose penalty
    // outweighs the data by far; the fit holds to about 1e-8 of the range of y.
    for (int r = 0; r < 60; ++r) EXPECT_NEAR(f.data.series[0].columns(r, 1), 2.0 * r * r, 1e-4) << r;
    for (int r = 0; r < 30; ++r) EXPECT_NEAR(f.data.series[1].columns(r, 1), r, 1e-6) << r;

    // No usable point at all: every row becomes NaN.
    Fixture g;
    g.add_series({1, 2, 3}, {nan_, nan_, inf});
    smooth_variable(g.data, 1, g.x, g.w, g.context, 0.5);
    for (int r = 0; r < 3; ++r) EXPECT_TRUE(std::isnan(g.data.series[0].columns(r, 1)));
}

TEST(Spline, SemidefiniteSystemsStillSolve) {
    // With the penalty weight underflowing to 0, the basis functions inside the gap have no
    // data at all and the system is singular; the pivoting solver still fits the data exactly.
    Spline_points p;
    for (int i = 0; i < 100; ++i)
        if (i < 20 || i >= 80) p.push_back({double(i), i / 10.0, 1.0});
    Spline_set set;
    std::vector<Spline_fit_data> fits;
    set.fit_ranges({p}, 3, fits);
    set.splines[0].solve(fits[0], -40.0);
    for (const auto& pt : p) EXPECT_NEAR(set.value(pt.x), pt.y, 1e-6) << pt.x;
}

TEST(Spline, IndefiniteSystemsSolveByPivotingWithTheirScore) {
    // Random normal bands with diagonal entries of both signs: L D L^T refuses them, and the
    // banded L U with partial pivoting (rows swapped all over the band) must give the
    // coefficients and score of the dense inverse.
    struct Case {
        int m, w;
    };
    for (const Case c : {Case{2, 0}, Case{5, 1}, Case{14, 3}, Case{40, 2}, Case{60, 6}}) {
        SCOPED_TRACE(testing::Message() << "m " << c.m << ", width " << c.w);
        const int m = c.m, w = c.w, n = 2 * m + 3;
        Rand48 g(static_cast<std::uint32_t>(100 * m + w));
        Spline_fit_data fit;
        fit.n = n;
        fit.m = m;
        fit.width = w + 1;
        fit.normal.reset(m, w);
        fit.penalty.reset(m, w);
        fit.weighted_gram.reset(m, w);
        for (int i = 0; i < m; ++i)
            for (int j = std::max(0, i - w); j <= i; ++j) {
                fit.normal.at(i, j) = (g.uniform01() - 0.5) * (i == j ? 0.5 : 4.0);
                fit.weighted_gram.at(i, j) = i == j ? 2.0 : g.uniform01() - 0.5;
            }
        fit.normal.at(0, 0) = -1.0;
        fit.right_hand_side = Eigen::VectorXd::LinSpaced(m, -1.0, 2.0);
        fit.weighted_targets = Eigen::VectorXd::LinSpaced(n, 0.5, -0.5);
        for (int i = 0; i < n; ++i) {
            fit.first.push_back(i % (m - w));
            for (int q = 0; q <= w; ++q) fit.weighted_basis.push_back(g.uniform01());
        }

        Eigen::MatrixXd a = Eigen::MatrixXd::Zero(m, m), gram = Eigen::MatrixXd::Zero(m, m);
        for (int i = 0; i < m; ++i)
            for (int j = std::max(0, i - w); j <= i; ++j) {
                a(i, j) = a(j, i) = fit.normal.at(i, j);
                gram(i, j) = gram(j, i) = fit.weighted_gram.at(i, j);
            }
        const Eigen::MatrixXd inverse = a.fullPivLu().inverse();
        const Eigen::VectorXd coefficients = inverse * fit.right_hand_side;
        double trace = 0.0, rss = 0.0;
        for (int i = 0; i < m; ++i)
            for (int j = std::max(0, i - w); j <= std::min(m - 1, i + w); ++j) trace += inverse(i, j) * gram(i, j);
        for (int i = 0; i < n; ++i) {
            double fitted = 0.0;
            for (int q = 0; q <= w; ++q) fitted += fit.weighted_basis[i * (w + 1) + q] * coefficients[fit.first[i] + q];
            rss += (fitted - fit.weighted_targets[i]) * (fitted - fit.weighted_targets[i]);
        }
        const double want = (rss / n) / std::pow((n - trace) / n, 2);

        Spline s;
        double score = 0.0;
        s.solve(fit, 0.0, &score);
        EXPECT_NEAR(score, want, 1e-8 * std::abs(want));
        ASSERT_EQ(s.coefficients.size(), static_cast<std::size_t>(m));
        for (int k = 0; k < m; ++k)
            EXPECT_NEAR(s.coefficients[k], coefficients[k], 1e-8 * (1.0 + std::abs(coefficients[k]))) << k;
    }
}

TEST(Spline, ValueAndDerivativeSumTheFunctionsOfTheKnotWindow) {
    // The degree + 1 functions from max(p - degree - 1, 0) on, p the first knot not below t. On
    // an interior knot that window starts one function below the interval holding t and leaves
    // out the function starting at the knot, which is 0 there for values of degree 1 and up and
    // for derivatives below the degree: the orders that smoothing and derivative columns read.
    // Elsewhere (degree 0, a derivative of the full degree) the whole spline sum is kept.
    auto windowed = [](const Spline& s, double t, int r, bool whole) {
        const int p = static_cast<int>(std::lower_bound(s.knots.begin(), s.knots.end(), t) - s.knots.begin());
        const int i0 = whole ? 0 : std::max(p - s.degree - 1, 0);
        const int i1 = whole ? s.basis_count() - 1 : i0 + s.degree;
        double sum = 0.0;
        for (int k = i0; k <= i1 && k < static_cast<int>(s.coefficients.size()); ++k)
            sum += s.coefficients[static_cast<std::size_t>(k)] *
                   (r == 0 ? s.basis(k, t, s.degree) : s.basis_derivative(k, t, r, s.degree));
        return sum;
    };
    for (int degree : {0, 1, 2, 3, 4, 11}) {
        // Raw and normalised x coincide, so every knot is hit exactly; uneven gaps.
        Spline s;
        s.degree = degree;
        s.knots.assign(static_cast<std::size_t>(degree), -1.0);
        for (double k : {-1.0, -0.5, 0.25, 0.5, 1.5, 2.0, 3.75}) s.knots.push_back(k);
        s.knots.insert(s.knots.end(), static_cast<std::size_t>(degree), 3.75);
        s.lo = -1.0;
        s.hi = 3.75;
        for (int k = 0; k < s.basis_count(); ++k) s.coefficients.push_back(std::sin(1.0 + 2.7 * k));
        std::vector<double> xs(s.knots.begin(), s.knots.end());
        for (double x = -1.0; x < 3.75; x += 0.3) xs.push_back(x);
        for (double x : xs) {
            SCOPED_TRACE(testing::Message() << "degree " << degree << " x " << x);
            for (int r = 0; r <= degree; ++r) {
                const double got = r == 0 ? s.value(x) : s.derivative(x, r);
                const double tolerance = 1e-9 * (1 + std::abs(got));
                EXPECT_NEAR(got, windowed(s, x, r, true), tolerance) << "order " << r;
                if (degree >= 1 && r < degree) {
                    EXPECT_NEAR(got, windowed(s, x, r, false), tolerance) << "order " << r;
                }
            }
        }
    }
}
