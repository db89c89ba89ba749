/*
 * Builds the excursion accumulator from four parameters read from the settings' options on every
 * call, then runs it over the whole-series frame. Both kernel slots go through excursion_error, so
 * the predictor's entries are never read. The result depends only on the solution, data and
 * settings, and the option lookups are repeated for each scored solution.
 */
#include "search/scoring/excursion_error_kernels.hpp"

#include "search/option_reader.hpp"
#include "search/scoring/metric_frames.hpp"
#include "search/settings.hpp"

namespace evo {

math::Excursion_parameters excursion_parameters(const Settings& settings) {
    // Default-constructed parameters; each read falls back to the matching field of d.
    const math::Excursion_parameters d;
    math::Excursion_parameters p;
    // min_duration is read as an int; the other three are read as doubles.
    p.min_duration = read_option<int>(settings.options, excursion_key::min_duration, d.min_duration);
    p.switch_penalty = read_option<double>(settings.options, excursion_key::switch_penalty, d.switch_penalty);
    p.up_weight = read_option<double>(settings.options, excursion_key::up_weight, d.up_weight);
    p.down_weight = read_option<double>(settings.options, excursion_key::down_weight, d.down_weight);
    return p;
}

double excursion_error(const Solution& solution, const math::Data_set& data, const Settings& settings,
                       const Stop_request* stop) {
    // Passed explicitly because this accumulator needs its parameters, unlike the
    // default-constructed ones of other kernels.
    return score_series(solution, data, settings, stop, math::Excursion_error_x2(excursion_parameters(settings)));
}

// The unnamed entries parameter is ignored, so this scores every row of data as the series kernel
// does.
double metric_excursion_error_rows(const Solution& solution, const std::vector<Predictor_entry>&,
                                   const math::Data_set& data, const Settings& settings, const Stop_request* stop) {
    return excursion_error(solution, data, settings, stop);
}

double metric_excursion_error_series(const Solution& solution, const math::Data_set& data, const Settings& settings,
                                     const Stop_request* stop) {
    return excursion_error(solution, data, settings, stop);
}

}  // namespace evo
