// The generation step in its fixed order; every random choice comes from the worker's generator.

#include "search/population/generation_step.hpp"

#include "search/evaluation_count.hpp"

namespace evo {

void generation_step(Coevolution_system& island, math::Rand48& g, const Settings& settings,
                     const Island_operations& operations, const Stop_request* stop) {
    // The island's scoring counts on a line of the evaluation count that no other island writes.
    const Evaluation_count::Line_scope counting(Evaluation_count::island_line(island.index));
    Solution_population& solutions = island.solutions;
    Predictor_population& predictors = island.predictors;

    if (runs_predictor_generation(predictors.generation, solutions.generation)) {
        operations.top_up_trainers(island.trainers, g, settings, island.index, stop);
        const Island_context<Predictor> on_trainers{&settings, &island.trainers, island.index, stop};
        for (auto& member : predictors.members) member.score = operations.climb_predictor(member, g, on_trainers);
        operations.add_predictors(predictors, g, on_trainers);
        operations.vary_predictors(predictors, g, on_trainers);
        operations.select_predictors(predictors, g, on_trainers);
        age_population(predictors);
        ++predictors.generation;
    }

    // The solution operations leave the predictors alone, so the chosen one stays in place.
    const std::ptrdiff_t chosen = choose_predictor(predictors.members);
    const Island_context<Solution> on_predictor{
        &settings, chosen < 0 ? nullptr : &predictors.members[static_cast<std::size_t>(chosen)].genome, island.index,
        stop};
    for (auto& member : solutions.members) member.score = operations.score_solution(member, g, on_predictor);
    operations.add_solutions(solutions, g, on_predictor);
    operations.vary_solutions(solutions, g, on_predictor);
    operations.select_solutions(solutions, g, on_predictor);
    age_population(solutions);
    ++solutions.generation;
    operations.update_fronts(solutions, g, on_predictor);

    if (refreshes_trainers(solutions.generation))
        operations.update_trainers(island.trainers, solutions, predictors, settings, island.index, stop);
}

void Coevolution_system::step(math::Rand48& g, const Settings& settings, const Stop_request* stop) {
    generation_step(*this, g, settings, island_operations(), stop);
}

}  // namespace evo
