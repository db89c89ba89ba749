/*
 * Each of the four kernels hands a correlation accumulator type to a frame template from
 * metric_frames.hpp, which default-constructs it and runs it over the frame's blocks. The
 * row-subset kernels use the four-wide accumulators on entry blocks through score_entries. The
 * whole-series kernels use the two-wide ones on pair blocks through score_series. An unreadable
 * frame or a refused evaluation scores +inf.
 */
#include "search/scoring/correlation_error_kernels.hpp"

#include "math/metrics/correlation_errors.hpp"
#include "search/scoring/metric_frames.hpp"

namespace evo {

// Scores only the rows named by entries, whose series indexes index the series of data.
double metric_correlation_error_rows(const Solution& solution, const std::vector<Predictor_entry>& entries,
                                     const math::Data_set& data, const Settings& settings, const Stop_request* stop) {
    return score_entries<math::Correlation_error_x4>(solution, entries, data, settings, stop);
}

// Scores every row after the history rows of every series of data.
double metric_correlation_error_series(const Solution& solution, const math::Data_set& data, const Settings& settings,
                                       const Stop_request* stop) {
    return score_series<math::Correlation_error_x2>(solution, data, settings, stop);
}

double metric_squared_correlation_error_rows(const Solution& solution, const std::vector<Predictor_entry>& entries,
                                             const math::Data_set& data, const Settings& settings,
                                             const Stop_request* stop) {
    return score_entries<math::Squared_correlation_error_x4>(solution, entries, data, settings, stop);
}

double metric_squared_correlation_error_series(const Solution& solution, const math::Data_set& data,
                                               const Settings& settings, const Stop_request* stop) {
    return score_series<math::Squared_correlation_error_x2>(solution, data, settings, stop);
}

}  // namespace evo
