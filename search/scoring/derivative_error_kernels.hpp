#pragma once
// The kernels of the derivative error (id 10): how well the slopes between pairs of data
// variables that the model's equation implies agree with the slopes in the data. Unlike the
// other metrics it works row by row in double precision, on the residual expression E (the
// target's sides subtracted, the solution's equations written out), with its value and its
// partial derivatives at each scored row.

#include <vector>

#include "math/eval/predictor.hpp"
#include "math/model/stop_request.hpp"
#include "math/metrics/lane_sums.hpp"
#include "math/model/expression.hpp"

namespace math {
class Data_set;
}

namespace evo {

class Settings;
class Solution;

// The Kahan sums of one pair of variables: S of the weighted terms, W of the weights.
struct Derivative_pair_sums {
    math::Kahan terms;    // S
    math::Kahan weights;  // W
};

// The residual E of the target for the solution; false when writing out its equation calls
// would build a tree beyond the decoding bound, and the model is unusable.
bool residual_expression(const Solution& solution, const Settings& settings, math::Expression& residual);

// Adds row j of series s to the sums of the pair (u, i): the weighted mismatch between the
// data's three-point slope and the slope -dE/dx_u / dE/dx_i, and the row's weight.
void accumulate_derivative_pair_term(Derivative_pair_sums& sums, const math::Data_set& data, const Settings& settings,
                                     int series, int row, const math::Expression& residual, int u, int i);

// The error of E on rows H + 1 .. R - 2 of every series of data; adds R - H per series, and
// twice that per pair of variables, to the evaluation counter.
double derivative_error_on_series(const math::Expression& residual, const math::Data_set& data,
                                  const Settings& settings, const Stop_request* stop);

double metric_derivative_error_rows(const Solution& solution, const std::vector<Predictor_entry>& entries,
                                    const math::Data_set& data, const Settings& settings, const Stop_request* stop);
double metric_derivative_error_series(const Solution& solution, const math::Data_set& data, const Settings& settings,
                                      const Stop_request* stop);

}  // namespace evo
