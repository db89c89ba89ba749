// The search's own island operations, and the switch that lets tests and benchmarks replace them.

#include "search/population/island_operations.hpp"

#include <atomic>
#include <cstddef>

#include "math/model/solution.hpp"
#include "search/settings.hpp"

namespace evo {

namespace {

// ---- trainer and member operations ----
// Interim bodies until the predictors' hill climb, the constant search and the trainer update are
// built: trainers are random solutions scored on the training data, a predictor keeps its score,
// a solution is scored on the predictor's rows without moving its constants, and the trainers
// are never renewed. Each becomes one call of the member operation of the same name.

void top_up_trainers(Trainer_population& trainers, math::Rand48& g, const Settings& settings, int island_index) {
    while (trainers.trainers.size() < static_cast<std::size_t>(trainers.target < 0 ? 0 : trainers.target)) {
        Individual<Solution> t;
        t.genome = make_random_solution(g, settings);
        t.score = t.genome.error_on_series(settings, island_index);
        trainers.trainers.push_back(std::move(t));
    }
}

double climb_predictor(Individual<Predictor>& member, math::Rand48&, const Predictor_context&) { return member.score; }

double score_solution(Individual<Solution>& member, math::Rand48&, const Scoring_context& context) {
    return member.genome.error_on_rows(context);
}

void update_trainers(Trainer_population&, Solution_population&, Predictor_population&, const Settings&, int) {}

// ---- population operations ----

void add_predictors(Predictor_population& p, math::Rand48& g, const Predictor_context& c) { p.add_new_members(g, c); }
void vary_predictors(Predictor_population& p, math::Rand48& g, const Predictor_context& c) { p.vary(g, c); }
void select_predictors(Predictor_population& p, math::Rand48& g, const Predictor_context& c) { p.select(g, c); }
void add_solutions(Solution_population& s, math::Rand48& g, const Scoring_context& c) { s.add_new_members(g, c); }
void vary_solutions(Solution_population& s, math::Rand48& g, const Scoring_context& c) { s.vary(g, c); }
void select_solutions(Solution_population& s, math::Rand48& g, const Scoring_context& c) { s.select(g, c); }
void update_fronts(Solution_population& s, math::Rand48& g, const Scoring_context& c) { s.update_fronts(g, c); }

constexpr Island_operations search_operations{
    &top_up_trainers, &climb_predictor,  &add_predictors, &vary_predictors, &select_predictors, &score_solution,
    &add_solutions,   &vary_solutions,   &select_solutions, &update_fronts,  &update_trainers,
};

std::atomic<const Island_operations*> current{&search_operations};

}  // namespace

const Island_operations& search_island_operations() noexcept { return search_operations; }

const Island_operations& island_operations() noexcept { return *current.load(std::memory_order_acquire); }

const Island_operations* set_island_operations(const Island_operations* operations) noexcept {
    return current.exchange(operations ? operations : &search_operations, std::memory_order_acq_rel);
}

}  // namespace evo
