#pragma once
// One generation of an island: the predictors when they are not ahead of the solutions, the
// choice of the predictor solutions are scored on, the solutions, admission to the fronts and,
// every 128 generations, the trainers.

#include <cstddef>
#include <cstdint>
#include <limits>

#include "math/model/rand48.hpp"
#include "math/model/stop_request.hpp"
#include "search/population/coevolution_system.hpp"
#include "search/population/island_operations.hpp"

namespace evo {

class Settings;

// Whether a step runs a predictor generation: predictors advance at half the solutions' rate,
// staying at most 10 generations ahead of half the solution generation (truncated).
constexpr bool runs_predictor_generation(std::int64_t predictor_generation, std::int64_t solution_generation) noexcept {
    return predictor_generation <= solution_generation / 2 + 10;
}

// Whether the trainers are renewed once the solution generation has just become this value:
// generations 10, 138, 266, ...
constexpr bool refreshes_trainers(std::int64_t solution_generation) noexcept { return solution_generation % 128 == 10; }

// Position of the predictor the solutions are scored on: the lowest score, the first of equal
// scores; a NaN never replaces the choice, and a first member scored NaN stays chosen. -1 when
// there are no members.
template <class Members>
std::ptrdiff_t choose_predictor(const Members& members) noexcept {
    if (members.empty()) return -1;
    std::ptrdiff_t chosen = 0;
    for (std::size_t k = 1; k < members.size(); ++k)
        if (members[static_cast<std::size_t>(chosen)].score > members[k].score) chosen = static_cast<std::ptrdiff_t>(k);
    return chosen;
}

// One generation older; an age a client sent at the largest value stays there.
template <class Age>
void grow_older(Age& age) noexcept {
    if (age < std::numeric_limits<Age>::max()) ++age;
}

// Adds one generation to the age of every member and of every item of both fronts.
template <class Population>
void age_population(Population& population) noexcept {
    for (auto& member : population.members) grow_older(member.age);
    for (auto& item : population.raw_front.items) grow_older(item.individual.age);
    for (auto& item : population.simplified_front.items) grow_older(item.individual.age);
}

// One generation of island with the worker's generator through operations. Once the stop
// request is seen the step is abandoned (Work_abandoned): every member, front item and trainer
// then held is whole and scored as before, so that a later step may continue from there.
void generation_step(Coevolution_system& island, math::Rand48& g, const Settings& settings,
                     const Island_operations& operations, const Stop_request* stop = nullptr);

}  // namespace evo
