// The search's own island operations, and the switch that lets tests and benchmarks replace them.

#include "search/population/island_operations.hpp"

#include <atomic>

#include "math/model/solution.hpp"
#include "search/settings.hpp"

namespace evo {

namespace {

// ---- trainer and member operations ----

void top_up_trainers(Trainer_population& trainers, math::Rand48& g, const Settings& settings, int island_index,
                     const Stop_request* stop) {
    // Forwards to the trainers' own top-up, passing the island index and stop request through
    // unchanged.
    trainers.top_up(g, settings, island_index, stop);
}

double climb_predictor(Individual<Predictor>& member, math::Rand48& g, const Predictor_context& context) {
    // Returns what hill_climb_step returns: the new score when the step strictly improves the
    // member, otherwise the restored entry's score from before the step.
    return member.genome.hill_climb_step(g, context);
}

double score_solution(Individual<Solution>& member, math::Rand48& g, const Scoring_context& context) {
    return member.genome.score_with_constant_search(g, context);
}

void update_trainers(Trainer_population& trainers, Solution_population& solutions, Predictor_population& predictors,
                     const Settings& settings, int island_index, const Stop_request* stop) {
    // Only the two member vectors reach the trainers, not the populations' fronts or queues.
    trainers.update(solutions.members, predictors.members, settings, island_index, stop);
}

// ---- population operations ----

void add_predictors(Predictor_population& p, math::Rand48& g, const Predictor_context& c) { p.add_new_members(g, c); }
// Each one-line adapter gives a population method the table's function-pointer shape;
// Predictor_context and Scoring_context are the Island_context types, so the signatures match the
// fields.
void vary_predictors(Predictor_population& p, math::Rand48& g, const Predictor_context& c) { p.vary(g, c); }
void select_predictors(Predictor_population& p, math::Rand48& g, const Predictor_context& c) { p.select(g, c); }
void add_solutions(Solution_population& s, math::Rand48& g, const Scoring_context& c) { s.add_new_members(g, c); }
void vary_solutions(Solution_population& s, math::Rand48& g, const Scoring_context& c) { s.vary(g, c); }
void select_solutions(Solution_population& s, math::Rand48& g, const Scoring_context& c) { s.select(g, c); }
void update_fronts(Solution_population& s, math::Rand48& g, const Scoring_context& c) { s.update_fronts(g, c); }

// Pointers bind by position in the struct's field order; fields of the same type, such as the
// three predictor operations, accept any of these functions, so the order here decides which runs.
constexpr Island_operations search_operations{
    &top_up_trainers, &climb_predictor,  &add_predictors, &vary_predictors, &select_predictors, &score_solution,
    &add_solutions,   &vary_solutions,   &select_solutions, &update_fronts,  &update_trainers,
};

// Starts at the search's own table, so island_operations has a table to return before anything is
// installed.
std::atomic<const Island_operations*> current{&search_operations};

}  // namespace

const Island_operations& search_island_operations() noexcept { return search_operations; }

// The acquire load pairs with the exchange's release, so a step that sees a newly installed table
// also sees the writes made to it before installation.
const Island_operations& island_operations() noexcept { return *current.load(std::memory_order_acquire); }

const Island_operations* set_island_operations(const Island_operations* operations) noexcept {
    // Null maps back to the search's table, so current never holds null; the returned previous
    // table lets a caller reinstall it afterwards.
    return current.exchange(operations ? operations : &search_operations, std::memory_order_acq_rel);
}

}  // namespace evo
