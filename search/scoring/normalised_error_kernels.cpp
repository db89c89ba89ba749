/*
 * Scores the normalised squared error on a predictor's rows and on whole series through the shared
 * score_entries and score_series helpers. Each call builds the metric object for whichever side of
 * the settings' target holds the data, so child 0 is the data side unless the target has the form
 * model = data.
 */
#include "search/scoring/normalised_error_kernels.hpp"

#include "math/metrics/normalised_error.hpp"
#include "search/scoring/metric_frames.hpp"
#include "search/settings.hpp"

namespace evo {

namespace {

// The data side is child 1 only for the form model = data: an equation whose child 0 calls an
// equation and whose child 1 does not.
math::Data_side data_side(const math::Expression& target) noexcept {
    // The size check keeps children[1] from being read on a target with fewer than two children.
    const bool model_first = target.op.id == math::op::EQUATION_EQUAL && target.children.size() >= 2 &&
                             target.children[0].calls_equation() && !target.children[1].calls_equation();
    return model_first ? math::Data_side::child_1 : math::Data_side::child_0;
}

}  // namespace

double metric_normalized_squared_error_rows(const Solution& solution, const std::vector<Predictor_entry>& entries,
                                            const math::Data_set& data, const Settings& settings,
                                            const Stop_request* stop) {
    // The _x4 form matches the row-subset path's four rows per entry; the series kernel below uses
    // the _x2 form for its pairs.
    return score_entries(solution, entries, data, settings, stop,
                         math::Normalised_squared_error_x4(data_side(settings.target)));
}

double metric_normalized_squared_error_series(const Solution& solution, const math::Data_set& data,
                                              const Settings& settings, const Stop_request* stop) {
    return score_series(solution, data, settings, stop, math::Normalised_squared_error_x2(data_side(settings.target)));
}

}  // namespace evo
