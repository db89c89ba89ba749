#pragma once
// The pieces of the derivative metric that need no evaluator: the three-point slope of one
// variable against another, the test for variables that vary continuously, and the mismatch
// of one row between the data's slope and the slope a model's equation implies.

#include "math/data/data_set.hpp"
#include "math/data/statistics.hpp"

namespace math {

// The derivative at b of the parabola through (a, y0), (b, y1) and (c, y2).
double three_point_slope(double a, double b, double c, double y0, double y1, double y2) noexcept;

// True for a variable with spread, whose median lies inside its range and near its mean, and
// whose minimum, maximum, interquartile range or median is not a whole number.
bool is_continuous_variable(const Value_statistics& s) noexcept;
// The same on the statistics of variable v of the data; a variable without statistics has
// only zeros and is not continuous.
bool is_continuous_variable(const Data_set& data, int v) noexcept;

// What one row j contributes to the pair of variables (u, i).
struct Derivative_row {
    double u[3] = {0, 0, 0};  // x_u at rows j - 1, j and j + 1
    double i[3] = {0, 0, 0};  // x_i at the same rows
    double p_u = 0.0;         // dE/dx_u at row j
    double p_i = 0.0;         // dE/dx_i at row j
    double s_u = 0.0;         // standard deviation of x_u
    double s_i = 0.0;         // standard deviation of x_i
    double weight = 0.0;      // the row's weight
};

// The weighted mismatch between the data's slope and the model's slope -p_u / p_i at the row,
// in the orientation in which the scaled data slope is nearer 1 in magnitude (the second on a
// tie); a mismatch that is not a number counts +inf.
double derivative_pair_term(const Derivative_row& row) noexcept;

}  // namespace math
