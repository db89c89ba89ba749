#pragma once
// The kernels of the threshold-crossing errors (ids 11 and 13). Both read the rows in time order, so the row-subset
// kernels ignore the predictor and score the whole training data they are given.

#include <vector>

#include "math/eval/predictor.hpp"
#include "math/model/stop_request.hpp"

namespace math {
class Data_set;
}

namespace evo {

class Settings;
class Solution;

double metric_threshold_crossing_error_rows(const Solution& solution, const std::vector<Predictor_entry>& entries,
                                            const math::Data_set& data, const Settings& settings,
                                            const Stop_request* stop);
double metric_threshold_crossing_error_series(const Solution& solution, const math::Data_set& data,
                                              const Settings& settings, const Stop_request* stop);
double metric_threshold_crossing_error2_rows(const Solution& solution, const std::vector<Predictor_entry>& entries,
                                             const math::Data_set& data, const Settings& settings,
                                             const Stop_request* stop);
double metric_threshold_crossing_error2_series(const Solution& solution, const math::Data_set& data,
                                               const Settings& settings, const Stop_request* stop);

}  // namespace evo
