/*
 * Computes the row terms of the derivative metric: a three-point slope from neighbouring rows, a
 * screen for continuous variables from summary statistics, and the comparison of the data's slope
 * with the model's gradient ratio in both orientations.
 */
#include "math/metrics/derivative_error.hpp"

#include <cmath>
#include <limits>

namespace math {

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

inline double nan_as_inf(double x) noexcept { return std::isnan(x) ? inf : x; }

// r when it is smaller in magnitude than x, or finite where x is not.
inline double smaller_of(double x, double r) noexcept {
    // A NaN r loses, since its comparison is false, while any finite r beats an infinite x.
    return (std::fabs(r) < std::fabs(x) || (std::isfinite(r) && !std::isfinite(x))) ? r : x;
}

}  // namespace

double three_point_slope(double a, double b, double c, double y0, double y1, double y2) noexcept {
    const double t1 = y0 * (b - c) / ((a - b) * (a - c));
    const double t2 = y1 * ((b - c) - (a - b)) / (-((b - c) * (a - b)));
    const double t3 = -(y2 * (a - b)) / ((b - c) * (a - c));
    // With a = 0, b = 1, c = 2 and y = 0, 1, 4 the terms are 0, 0 and 2, which is the slope of t^2
    // at 1.
    return (t1 + t2) + t3;
}

bool is_continuous_variable(const Value_statistics& s) noexcept {
    if (s.iqr == 0.0 || s.std_dev == 0.0 || s.median == s.min || s.median == s.max || s.iqr == s.max - s.min)
        return false;
    // The median must lie between the midpoints of the mean and each extreme: with mean 0 and
    // range -10 to 10, it may lie from -5 to 5.
    if (s.median > 0.5 * s.mean + 0.5 * s.max || s.median < 0.5 * s.mean + 0.5 * s.min) return false;
    // NaN differs from its floor as from everything.
    if (s.min != std::floor(s.min) || s.max != std::floor(s.max) || s.iqr != std::floor(s.iqr)) return true;
    return s.median != std::floor(s.median);
}

bool is_continuous_variable(const Data_set& data, int v) noexcept {
    if (v < 0 || static_cast<std::size_t>(v) >= data.column_statistics.size()) return false;
    return is_continuous_variable(data.column_statistics[static_cast<std::size_t>(v)]);
}

double derivative_pair_term(const Derivative_row& row) noexcept {
    const double* u = row.u;
    const double* x = row.i;
    const double slope_iu = three_point_slope(u[0], u[1], u[2], x[0], x[1], x[2]);
    const double slope_ui = three_point_slope(x[0], x[1], x[2], u[0], u[1], u[2]);
    // Of each slope and the reciprocal of the other, the one of smaller magnitude.
    const double m = smaller_of(slope_iu, 1.0 / slope_ui);
    const double a = smaller_of(slope_ui, 1.0 / m);
    // Zero when the slope scaled by the deviations has magnitude 1, as with m = 2, s_u = 1, s_i =
    // 2.
    const double away_u = nan_as_inf(std::fabs(1.0 - std::fabs(m) * row.s_u / row.s_i));
    const double away_i = nan_as_inf(std::fabs(1.0 - std::fabs(a) * row.s_i / row.s_u));
    if (away_u < away_i) return (row.s_u / row.s_i) * row.weight * nan_as_inf(std::fabs(row.p_u / row.p_i + m));
    return (row.s_i / row.s_u) * row.weight * nan_as_inf(std::fabs(row.p_i / row.p_u + a));
}

}  // namespace math
