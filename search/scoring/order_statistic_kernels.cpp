#include "search/scoring/order_statistic_kernels.hpp"

#include <algorithm>

#include "math/data/data_set.hpp"
#include "math/metrics/order_statistic_errors.hpp"
#include "search/scoring/metric_frames.hpp"
#include "search/settings.hpp"

namespace evo {

namespace {

// The lanes a whole-series walk of the data yields: the rows after the history rows of each
// series, a last single row twice.
std::size_t scored_lanes(const math::Data_set& data, const Settings& settings) noexcept {
    const long long history = std::max(settings.context.history_rows, 0);
    std::size_t lanes = 0;
    for (const math::Data_series& s : data.series) {
        const long long usable = std::max<long long>(s.row_count() - history, 0);
        lanes += static_cast<std::size_t>(usable + usable % 2);
    }
    return lanes;
}

}  // namespace

double metric_median_error_rows(const Solution& solution, const std::vector<Predictor_entry>& entries,
                                const math::Data_set& data, const Settings& settings, const Stop_request* stop) {
    return score_entries<math::Median_error_x4>(solution, entries, data, settings, stop);
}

double metric_median_error_series(const Solution& solution, const math::Data_set& data, const Settings& settings,
                                  const Stop_request* stop) {
    return score_series<math::Median_error_x2>(solution, data, settings, stop);
}

double metric_interquartile_mean_error_rows(const Solution& solution, const std::vector<Predictor_entry>& entries,
                                            const math::Data_set& data, const Settings& settings,
                                            const Stop_request* stop) {
    // Four errors per entry are all a call can hold, whatever the size of the training data.
    return score_entries(solution, entries, data, settings, stop,
                         math::Interquartile_mean_error_x4(4 * entries.size()));
}

double metric_interquartile_mean_error_series(const Solution& solution, const math::Data_set& data,
                                              const Settings& settings, const Stop_request* stop) {
    return score_series(solution, data, settings, stop,
                        math::Interquartile_mean_error_x2(scored_lanes(data, settings)));
}

}  // namespace evo
