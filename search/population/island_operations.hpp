#pragma once
// The operations an island's generation step calls, as one table: the search's own, or stand-ins
// that tests and benchmarks install to watch the step or to measure its overhead alone. Each
// receives the worker's stop request (in its context, or beside the settings) and may throw
// Work_abandoned once it is set.

#include "math/model/rand48.hpp"
#include "math/model/stop_request.hpp"
#include "search/population/individual.hpp"
#include "search/population/population.hpp"
#include "search/population/predictor_context.hpp"
#include "search/population/trainer_population.hpp"
#include "search/scoring/scoring_context.hpp"

namespace evo {

class Settings;

struct Island_operations {
    // Fills the trainers up to their target count.
    void (*top_up_trainers)(Trainer_population& trainers, math::Rand48& g, const Settings& settings, int island_index,
                            const Stop_request* stop);
    // One hill-climb step of a predictor member against the trainers; returns its score after it.
    double (*climb_predictor)(Individual<Predictor>& member, math::Rand48& g, const Island_context<Predictor>& context);
    // The three generation operations of the predictor population, in the step's order.
    void (*add_predictors)(Predictor_population& predictors, math::Rand48& g, const Island_context<Predictor>& context);
    void (*vary_predictors)(Predictor_population& predictors, math::Rand48& g, const Island_context<Predictor>& context);
    void (*select_predictors)(Predictor_population& predictors, math::Rand48& g, const Island_context<Predictor>& context);
    // Scores a solution member on the chosen predictor's rows, possibly improving its constants.
    double (*score_solution)(Individual<Solution>& member, math::Rand48& g, const Island_context<Solution>& context);
    // The four generation operations of the solution population, in the step's order.
    void (*add_solutions)(Solution_population& solutions, math::Rand48& g, const Island_context<Solution>& context);
    void (*vary_solutions)(Solution_population& solutions, math::Rand48& g, const Island_context<Solution>& context);
    void (*select_solutions)(Solution_population& solutions, math::Rand48& g, const Island_context<Solution>& context);
    void (*update_fronts)(Solution_population& solutions, math::Rand48& g, const Island_context<Solution>& context);
    // Renews the trainers from the solutions; may reorder the predictor members.
    void (*update_trainers)(Trainer_population& trainers, Solution_population& solutions,
                            Predictor_population& predictors, const Settings& settings, int island_index,
                            const Stop_request* stop);
};

// The search's own operations.
const Island_operations& search_island_operations() noexcept;

// The table every island's step uses from its next step on.
const Island_operations& island_operations() noexcept;

// Installs the table the steps use (null restores the search's own); returns the previous one.
// The table must outlive every step that may use it.
const Island_operations* set_island_operations(const Island_operations* operations) noexcept;

}  // namespace evo
