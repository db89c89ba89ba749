/*
 * Declares one metric's row-subset and whole-series kernels with the same signatures as
 * Rows_kernel and Series_kernel, so they fit a Metric_kernels row.
 */
#pragma once
// The kernels of the normalised squared error (id 2) on both paths.

#include <vector>

#include "math/eval/predictor.hpp"
#include "math/model/stop_request.hpp"

namespace math {
class Data_set;
}

namespace evo {

class Settings;
class Solution;

// Unlike rows_error, the stop request has no default here; callers pass null for none.
double metric_normalized_squared_error_rows(const Solution& solution, const std::vector<Predictor_entry>& entries,
                                            const math::Data_set& data, const Settings& settings,
                                            const Stop_request* stop);
double metric_normalized_squared_error_series(const Solution& solution, const math::Data_set& data,
                                              const Settings& settings, const Stop_request* stop);

}  // namespace evo
