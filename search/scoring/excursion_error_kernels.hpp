#pragma once
// The kernels of the excursion error (id 12). It reads the rows in time order, so the
// row-subset kernel ignores the predictor and scores the whole training data it is given; its
// four parameters come from the settings' key tree on every call.

#include <vector>

#include "math/eval/predictor.hpp"
#include "math/model/stop_request.hpp"
#include "math/metrics/excursion_error.hpp"

namespace math {
class Data_set;
}

namespace evo {

class Settings;
class Solution;

// Keys of the metric's parameters in the settings' key tree.
namespace excursion_key {
inline constexpr const char* min_duration = "metrics.excursion_error.min_duration";
inline constexpr const char* switch_penalty = "metrics.excursion_error.switch_penalty";
inline constexpr const char* up_weight = "metrics.excursion_error.up_weight";
inline constexpr const char* down_weight = "metrics.excursion_error.down_weight";
}  // namespace excursion_key

// The parameters from the key tree; a key that is absent or does not convert as a whole takes
// its default.
math::Excursion_parameters excursion_parameters(const Settings& settings);

// The excursion error of every row of every series of data, with the parameters of the
// settings.
double excursion_error(const Solution& solution, const math::Data_set& data, const Settings& settings,
                       const Stop_request* stop);

double metric_excursion_error_rows(const Solution& solution, const std::vector<Predictor_entry>& entries,
                                   const math::Data_set& data, const Settings& settings, const Stop_request* stop);
double metric_excursion_error_series(const Solution& solution, const math::Data_set& data, const Settings& settings,
                                     const Stop_request* stop);

}  // namespace evo
