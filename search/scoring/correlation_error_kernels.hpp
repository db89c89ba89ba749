/*
 * Declares two kernel pairs whose signatures have to match the row and series slots of the table
 * in metric_table.cpp, where they sit under ids 3 and 9. The argument types are taken by reference
 * only, so forward declarations are enough here.
 */
#pragma once
// The kernels of the correlation error (id 3) and the squared correlation error (id 9) on both paths.

#include <vector>

#include "math/eval/predictor.hpp"
#include "math/model/stop_request.hpp"

namespace math {
// Declared only, since the kernels take it by reference; the definitions include the full header.
class Data_set;
}

namespace evo {

class Settings;
class Solution;

// entries select the scored rows; data is the training data set they index.
double metric_correlation_error_rows(const Solution& solution, const std::vector<Predictor_entry>& entries,
                                     const math::Data_set& data, const Settings& settings, const Stop_request* stop);
double metric_correlation_error_series(const Solution& solution, const math::Data_set& data, const Settings& settings,
                                       const Stop_request* stop);
double metric_squared_correlation_error_rows(const Solution& solution, const std::vector<Predictor_entry>& entries,
                                             const math::Data_set& data, const Settings& settings,
                                             const Stop_request* stop);
double metric_squared_correlation_error_series(const Solution& solution, const math::Data_set& data,
                                               const Settings& settings, const Stop_request* stop);

}  // namespace evo
