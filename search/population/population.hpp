#pragma once
// The record of a population of an island: its members, the two fronts of admitted members, its
// sizes and rates, the search's queues it publishes to, and the table of genomes already seen.
// Solutions and fitness predictors share the layout; predictors have one-objective fronts and no
// queues.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "math/eval/predictor.hpp"
#include "math/front/pareto_front.hpp"
#include "math/model/solution.hpp"
#include "search/population/exchange_queue.hpp"
#include "search/population/individual.hpp"
#include "search/population/seen_table.hpp"

namespace evo {

// Entries a population's seen table keeps for a target of m members: 10 m + 10.
inline int seen_capacity(int target) noexcept {
    const std::int64_t c = std::int64_t{10} * std::max(target, 0) + 10;
    return static_cast<int>(std::min<std::int64_t>(c, std::numeric_limits<std::int32_t>::max()));
}

template <class Genome, std::size_t Objectives>
class Population {
public:
    using Member = Individual<Genome>;
    using Front = math::Pareto_front<Member, Objectives>;
    using Front_item = typename Front::Item;

    std::vector<Member> members;          // the population
    Front raw_front;                      // admitted members as they were; source of re-seeding
    int target = 0;                       // the member count selection cuts back to
    std::int64_t generation = 0;          // generations run
    double mutation_rate = 0.0;           // per-equation mutation rate
    double crossover_probability = 0.0;   // probability that a child comes from crossover
    Front simplified_front;               // admitted members in final form, with full objectives
    Exchange_queue<Front_item>* front_queue = nullptr;  // the search's, where admissions go; null: none
    Exchange_queue<Member>* migration_queue = nullptr;  // the search's, for migrants; null: none
    Seen_table<Genome> seen;              // genomes already examined for the fronts

    // An empty population of target size m, with no queues and an empty seen table of 10 m + 10.
    Population(int m, double rate, double crossover)
        : target(m), mutation_rate(rate), crossover_probability(crossover), seen(seen_capacity(m)) {}

    // Copies are deep (every genome, front item and seen entry) but share the two queues.
    Population(const Population&) = default;
    Population& operator=(const Population&) = default;
    Population(Population&&) noexcept = default;
    Population& operator=(Population&&) noexcept = default;

    // Exchanges every member with other's.
    void swap(Population& other) noexcept {
        using std::swap;
        swap(members, other.members);
        swap(raw_front, other.raw_front);
        swap(target, other.target);
        swap(generation, other.generation);
        swap(mutation_rate, other.mutation_rate);
        swap(crossover_probability, other.crossover_probability);
        swap(simplified_front, other.simplified_front);
        swap(front_queue, other.front_queue);
        swap(migration_queue, other.migration_queue);
        swap(seen, other.seen);
    }
    friend void swap(Population& a, Population& b) noexcept { a.swap(b); }
};

// Candidate solutions, with fronts of (error, complexity).
using Solution_population = Population<Solution, 2>;
// Fitness predictors, with fronts of one objective.
using Predictor_population = Population<Predictor, 1>;

}  // namespace evo
