/*
 * Routes the two threshold-crossing metrics through score_series on both paths, with the same
 * metric type in each pair, so a metric's rows and series kernels do identical work on the same
 * data. The rows variants leave the entry list unnamed and never read it. On the rows path they
 * are handed the settings' training data, so they score all of it rather than the predictor's
 * subset, and their cost follows the data's length.
 */
#include "search/scoring/threshold_crossing_kernels.hpp"

#include "math/metrics/threshold_crossing_errors.hpp"
#include "search/scoring/metric_frames.hpp"

namespace evo {

double metric_threshold_crossing_error_rows(const Solution& solution, const std::vector<Predictor_entry>&,
                                            const math::Data_set& data, const Settings& settings,
                                            const Stop_request* stop) {
    return score_series<math::Threshold_crossing_error_x2>(solution, data, settings, stop);
}

double metric_threshold_crossing_error_series(const Solution& solution, const math::Data_set& data,
                                              const Settings& settings, const Stop_request* stop) {
    return score_series<math::Threshold_crossing_error_x2>(solution, data, settings, stop);
}

double metric_threshold_crossing_error2_rows(const Solution& solution, const std::vector<Predictor_entry>&,
                                             const math::Data_set& data, const Settings& settings,
                                             const Stop_request* stop) {
    return score_series<math::Threshold_crossing2_error_x2>(solution, data, settings, stop);
}

double metric_threshold_crossing_error2_series(const Solution& solution, const math::Data_set& data,
                                               const Settings& settings, const Stop_request* stop) {
    return score_series<math::Threshold_crossing2_error_x2>(solution, data, settings, stop);
}

}  // namespace evo
