/*
 * Declares the row-subset and whole-series kernels that the macro in mean_error_kernels.cpp
 * defines. Each name is built from the macro's first argument, so renaming a declaration here also
 * means changing that argument. All ten share the Rows_kernel and Series_kernel shapes that the
 * metric table stores, so a change to one signature must be made for every kernel. Each returns
 * +inf for an unusable model and throws Work_abandoned when the stop request is set.
 */
#pragma once
// The kernels of the weighted-mean error metrics (ids 0, 1, 4, 5 and 8) on both paths.

#include <vector>

#include "math/eval/predictor.hpp"
#include "math/model/stop_request.hpp"

namespace math {
// Forward declaration only; the kernels take the data set by reference.
class Data_set;
}

namespace evo {

// Forward declarations, so this header does not pull in the settings or solution headers.
class Settings;
class Solution;

// Row-subset kernels: the entries index the series of data (the training data set).
double metric_mean_absolute_error_rows(const Solution& solution, const std::vector<Predictor_entry>& entries,
                                       const math::Data_set& data, const Settings& settings, const Stop_request* stop);
// Id 1 in the metric table.
double metric_mean_squared_error_rows(const Solution& solution, const std::vector<Predictor_entry>& entries,
                                      const math::Data_set& data, const Settings& settings, const Stop_request* stop);
// Id 4 in the metric table.
double metric_maximum_error_rows(const Solution& solution, const std::vector<Predictor_entry>& entries,
                                 const math::Data_set& data, const Settings& settings, const Stop_request* stop);
// Id 5 in the metric table.
double metric_log_squared_error_rows(const Solution& solution, const std::vector<Predictor_entry>& entries,
                                     const math::Data_set& data, const Settings& settings, const Stop_request* stop);
// Id 8 in the metric table.
double metric_mean_signed_error_rows(const Solution& solution, const std::vector<Predictor_entry>& entries,
                                     const math::Data_set& data, const Settings& settings, const Stop_request* stop);

// Whole-series kernels: every row after the history rows of every series of data.
double metric_mean_absolute_error_series(const Solution& solution, const math::Data_set& data, const Settings& settings,
                                         const Stop_request* stop);
// Runs its accumulator over every series of data, skipping the history rows of each.
double metric_mean_squared_error_series(const Solution& solution, const math::Data_set& data, const Settings& settings,
                                        const Stop_request* stop);
double metric_maximum_error_series(const Solution& solution, const math::Data_set& data, const Settings& settings,
                                   const Stop_request* stop);
double metric_log_squared_error_series(const Solution& solution, const math::Data_set& data, const Settings& settings,
                                       const Stop_request* stop);
double metric_mean_signed_error_series(const Solution& solution, const math::Data_set& data, const Settings& settings,
                                       const Stop_request* stop);

}  // namespace evo
