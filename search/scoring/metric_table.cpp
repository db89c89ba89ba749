#include "search/scoring/metric_table.hpp"

#include <limits>

#include "search/scoring/mean_error_kernels.hpp"

namespace evo {

namespace {

// One row per metric id; ids without kernels are not served yet and score NaN.
const Metric_kernels table[metric_count] = {
    /* 0 mean absolute error */ {metric_mean_absolute_error_rows, metric_mean_absolute_error_series},
    /* 1 mean squared error */ {metric_mean_squared_error_rows, metric_mean_squared_error_series},
    /* 2 normalised squared error */ {},
    /* 3 correlation error */ {},
    /* 4 maximum error */ {metric_maximum_error_rows, metric_maximum_error_series},
    /* 5 log squared error */ {metric_log_squared_error_rows, metric_log_squared_error_series},
    /* 6 median error */ {},
    /* 7 interquartile mean error */ {},
    /* 8 mean signed error */ {metric_mean_signed_error_rows, metric_mean_signed_error_series},
    /* 9 squared correlation error */ {},
    /* 10 derivative error */ {},
    /* 11 threshold-crossing error */ {},
    /* 12 excursion error */ {},
    /* 13 second threshold-crossing error */ {},
    /* 14 corrected Akaike criterion, squared error */ {},
    /* 15 corrected Akaike criterion, absolute error */ {},
};

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

}  // namespace

Metric_kernels metric_kernels(int id) noexcept {
    if (id < 0 || id >= metric_count) return {};
    return table[id];
}

int scoring_metric(int configured, int island_index) noexcept {
    const bool keeps_own = configured >= 10 && configured <= 13;
    return (!keeps_own && island_index % 4 == 1) ? 0 : configured;
}

double rows_error(int id, const Solution& solution, const std::vector<Predictor_entry>& entries,
                  const math::Data_set& data, const Settings& settings) {
    const Rows_kernel kernel = metric_kernels(id).rows;
    return kernel ? kernel(solution, entries, data, settings) : nan;
}

double series_error(int id, const Solution& solution, const math::Data_set& data, const Settings& settings) {
    const Series_kernel kernel = metric_kernels(id).series;
    return kernel ? kernel(solution, data, settings) : nan;
}

}  // namespace evo
