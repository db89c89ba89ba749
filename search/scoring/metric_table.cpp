/*
 * Maps each metric id to its pair of kernels through a fixed table, and dispatches a scoring call
 * to the right one. metric_kernels checks the id's range, and the two error functions return NaN
 * when no kernel exists, which keeps an unknown id apart from the +inf of an unusable model.
 * scoring_metric picks the id an island actually scores with, so callers should pass its result,
 * not the configured id, to rows_error or series_error.
 */
#include "search/scoring/metric_table.hpp"

#include <limits>

#include "search/scoring/correlation_error_kernels.hpp"
#include "search/scoring/derivative_error_kernels.hpp"
#include "search/scoring/excursion_error_kernels.hpp"
#include "search/scoring/information_criterion_kernels.hpp"
#include "search/scoring/mean_error_kernels.hpp"
#include "search/scoring/normalised_error_kernels.hpp"
#include "search/scoring/order_statistic_kernels.hpp"
#include "search/scoring/threshold_crossing_kernels.hpp"

namespace evo {

namespace {

// One row per metric id.
const Metric_kernels table[metric_count] = {
    /* 0 mean absolute error */ {metric_mean_absolute_error_rows, metric_mean_absolute_error_series},
    /* 1 mean squared error */ {metric_mean_squared_error_rows, metric_mean_squared_error_series},
    /* 2 normalised squared error */ {metric_normalized_squared_error_rows, metric_normalized_squared_error_series},
    /* 3 correlation error */ {metric_correlation_error_rows, metric_correlation_error_series},
    /* 4 maximum error */ {metric_maximum_error_rows, metric_maximum_error_series},
    /* 5 log squared error */ {metric_log_squared_error_rows, metric_log_squared_error_series},
    /* 6 median error */ {metric_median_error_rows, metric_median_error_series},
    /* 7 interquartile mean error */ {metric_interquartile_mean_error_rows, metric_interquartile_mean_error_series},
    /* 8 mean signed error */ {metric_mean_signed_error_rows, metric_mean_signed_error_series},
    /* 9 squared correlation error */
    {metric_squared_correlation_error_rows, metric_squared_correlation_error_series},
    /* 10 derivative error */ {metric_derivative_error_rows, metric_derivative_error_series},
    /* 11 threshold-crossing error */
    {metric_threshold_crossing_error_rows, metric_threshold_crossing_error_series},
    /* 12 excursion error */ {metric_excursion_error_rows, metric_excursion_error_series},
    /* 13 second threshold-crossing error */
    {metric_threshold_crossing_error2_rows, metric_threshold_crossing_error2_series},
    /* 14 corrected Akaike criterion, squared error */
    {metric_aicc_squared_error_rows, metric_aicc_squared_error_series},
    /* 15 corrected Akaike criterion, absolute error */
    {metric_aicc_absolute_error_rows, metric_aicc_absolute_error_series},
};

// NaN marks an unknown metric id, so it cannot be mistaken for a real error or for +inf.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

}  // namespace

Metric_kernels metric_kernels(int id) noexcept {
    // An out-of-range id yields an empty pair whose kernels test false, which the two dispatchers
    // turn into NaN.
    if (id < 0 || id >= metric_count) return {};
    return table[id];
}

int scoring_metric(int configured, int island_index) noexcept {
    // Ids 10 to 13 (derivative, threshold-crossing, excursion and second threshold-crossing) keep
    // their own metric on every island.
    const bool keeps_own = configured >= 10 && configured <= 13;
    // For example, configured 1 on island 5 gives 0, since 5 % 4 is 1, while island 6 keeps 1 and
    // configured 12 on island 5 keeps 12. A negative island index never leaves a remainder of 1,
    // so it keeps the configured id.
    return (!keeps_own && island_index % 4 == 1) ? 0 : configured;
}

double rows_error(int id, const Solution& solution, const std::vector<Predictor_entry>& entries,
                  const math::Data_set& data, const Settings& settings, const Stop_request* stop) {
    const Rows_kernel kernel = metric_kernels(id).rows;
    // The stop request is passed through, so a kernel may throw Work_abandoned out of this call.
    return kernel ? kernel(solution, entries, data, settings, stop) : nan;
}

double series_error(int id, const Solution& solution, const math::Data_set& data, const Settings& settings,
                    const Stop_request* stop) {
    const Series_kernel kernel = metric_kernels(id).series;
    return kernel ? kernel(solution, data, settings, stop) : nan;
}

}  // namespace evo
