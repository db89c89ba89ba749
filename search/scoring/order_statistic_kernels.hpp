/*
 * Declares the row-subset and whole-series kernels of two order-statistic metrics, each pair
 * matching Rows_kernel and Series_kernel. The definitions size the interquartile mean's buffer up
 * front: four errors per entry on the rows path, and on the series path the lanes a whole-series
 * walk yields, with a lone last row of a series counting twice.
 */
#pragma once
// The kernels of the median error (id 6) and the interquartile mean error (id 7) on both paths.

#include <vector>

#include "math/eval/predictor.hpp"
#include "math/model/stop_request.hpp"

namespace math {
class Data_set;
}

namespace evo {

class Settings;
class Solution;

double metric_median_error_rows(const Solution& solution, const std::vector<Predictor_entry>& entries,
                                const math::Data_set& data, const Settings& settings, const Stop_request* stop);
double metric_median_error_series(const Solution& solution, const math::Data_set& data, const Settings& settings,
                                  const Stop_request* stop);
double metric_interquartile_mean_error_rows(const Solution& solution, const std::vector<Predictor_entry>& entries,
                                            const math::Data_set& data, const Settings& settings,
                                            const Stop_request* stop);
double metric_interquartile_mean_error_series(const Solution& solution, const math::Data_set& data,
                                              const Settings& settings, const Stop_request* stop);

}  // namespace evo
