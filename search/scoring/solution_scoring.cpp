// The five ways a solution is scored: which data, which path, which metric, and the two
// counters that scoring advances.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>

#include "math/model/solution.hpp"
#include "search/scoring/fitness_pair.hpp"
#include "search/scoring/metric_table.hpp"
#include "search/scoring/scoring_context.hpp"
#include "search/settings.hpp"

namespace evo {

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Calls of quick_fitness in this process, never reset. Unsigned, so that it wraps without
// fault; 2^32 is a multiple of 128, so the every-128th rule keeps its period across the wrap.
std::atomic<std::uint32_t> quick_fitness_calls{0};

const std::vector<Predictor_entry> no_entries;

double error_on_entries(const Scoring_context& context, const Solution& solution) {
    const Settings& settings = *context.settings;
    if (!context.predictor) return inf;
    return rows_error(scoring_metric(settings.metric, context.island_index), solution, context.predictor->entries,
                      settings.training_data, settings, context.stop);
}

}  // namespace

Fitness_pair Solution::fitness(const Settings& settings, int island_index, const Stop_request* stop) const {
    Fitness_pair result;
    result.error =
        series_error(scoring_metric(settings.metric, island_index), *this, settings.validation_data, settings, stop);
    result.complexity = complexity(settings);
    return result;
}

Fitness_pair Solution::quick_fitness(const Scoring_context& context) const {
    Fitness_pair result{nan, nan};
    if (!context.settings) return result;
    result.error = error_on_entries(context, *this);
    const double s = complexity(*context.settings);
    result.complexity = std::isnan(s) ? s : std::min(16.0, 0.5 * s);
    // Every 128th call lets the pre-screen pass whatever the error, so that the fronts keep
    // seeing candidates the predictor misjudges.
    const std::uint32_t call = quick_fitness_calls.fetch_add(1, std::memory_order_relaxed);
    if (call % 128 == 0 && result.error > 0.0) result.error = 0.0;
    return result;
}

double Solution::error_on(const math::Data_set& data, const Settings& settings, int island_index,
                          const Stop_request* stop) const {
    return series_error(scoring_metric(settings.metric, island_index), *this, data, settings, stop);
}

double Solution::error_on_series(const Settings& settings, int island_index, const Stop_request* stop) const {
    return error_on(settings.training_data, settings, island_index, stop);
}

double Solution::error_on_rows(const Scoring_context& context) const {
    if (!context.settings) return nan;
    return error_on_entries(context, *this);
}

}  // namespace evo
