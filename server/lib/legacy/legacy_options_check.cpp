/*
 * Checks a client's search options against the ranges a search can run with: nonempty relationship
 * and block lists, a metric from 0 to 15, populations of at least 5, 5 and 1, probabilities within
 * [0, 1], and nonnegative counts.
 */
#include "server/lib/legacy/legacy_options_check.hpp"

namespace net {

namespace {

// Widened first, so that NaN fails both comparisons.
bool is_probability(float p) {
    const double wide = p;
    return wide >= 0.0 && wide <= 1.0;
}

}  // namespace

bool legacy_options_valid(const quorix::search_options& o) {
    constexpr int last_metric = 15;
    constexpr int implicit_derivative_metric = 10;
    // Dependencies are required only by metric 10. For example, metric 10 with an empty dependency
    // list fails, while metric 9 with an empty list passes.
    return !o.search_relationship_.empty() && o.fitness_metric_ >= 0 && o.fitness_metric_ <= last_metric &&
           !o.building_blocks_.empty() && o.solution_population_size_ >= 5 && o.predictor_population_size_ >= 5 &&
           o.trainer_population_size_ >= 1 && is_probability(o.solution_crossover_probability_) &&
           is_probability(o.solution_mutation_probability_) && is_probability(o.predictor_crossover_probability_) &&
           is_probability(o.predictor_mutation_probability_) &&
           (o.fitness_metric_ != implicit_derivative_metric || !o.implicit_derivative_dependencies_.empty()) &&
           o.max_delays_per_variable_ >= 0 && is_probability(o.max_history_fraction_) &&
           o.min_implicit_variables_used_ >= 0;
}

}  // namespace net
