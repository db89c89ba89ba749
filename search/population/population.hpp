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
#include "math/model/rand48.hpp"
#include "math/model/solution.hpp"
#include "search/population/exchange_queue.hpp"
#include "search/population/generation_count.hpp"
#include "search/population/individual.hpp"
#include "search/population/individual_order.hpp"
#include "search/population/predictor_context.hpp"
#include "search/population/seen_table.hpp"
#include "search/scoring/scoring_context.hpp"

namespace evo {

// Entries a population's seen table keeps for a target of m members: 10 m + 10.
inline int seen_capacity(int target) noexcept {
    const std::int64_t c = std::int64_t{10} * std::max(target, 0) + 10;
    return static_cast<int>(std::min<std::int64_t>(c, std::numeric_limits<std::int32_t>::max()));
}

// Whether a member is too young to be offered to the fronts: younger than 50 generations once
// its population has run more than 100, so early members still reach the fronts at once.
constexpr bool too_young_for_fronts(std::int64_t age, std::int64_t generation) noexcept {
    return age < 50 && generation > 100;
}

// What every generation operation of a population receives beside the worker's generator: the
// settings, what its members are scored against, and the island's index.
template <class Genome>
struct Operation_context_of;
template <>
struct Operation_context_of<Solution> {
    using type = Scoring_context;  // solutions are scored on the island's chosen predictor
};
template <>
struct Operation_context_of<Predictor> {
    using type = Predictor_context;  // predictors are scored against the island's trainers
};

// The island context of a genome's side: one record, settings plus evaluation reference plus
// island index, whose reference is the trainers for predictors and the chosen predictor for
// solutions.
template <class Genome>
using Island_context = typename Operation_context_of<Genome>::type;

template <class Genome, std::size_t Objectives>
class Population {
public:
    using Member = Individual<Genome>;
    using Front = math::Pareto_front<Member, Objectives>;
    using Front_item = typename Front::Item;
    using Context = Island_context<Genome>;

    std::vector<Member> members;          // the population
    Front raw_front;                      // admitted members as they were; source of re-seeding
    int target = 0;                       // the member count selection cuts back to
    Generation_count generation = 0;      // generations run; read by progress reports while it runs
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

    // Empties the population for a new search: members, both fronts and the seen entries go,
    // generation returns to 0; target, rates, queues and the seen table's capacity stay.
    void clear() {
        seen.clear();
        members.clear();
        raw_front.items.clear();
        simplified_front.items.clear();
        generation = 0;
    }

    // Moves the individual to the end of the members and leaves a default one in its place.
    void append(Member& individual) {
        members.push_back(std::move(individual));
        individual = Member();
    }
    // Keeps the first n members and destroys the others.
    void truncate(std::size_t n) {
        if (n < members.size()) members.erase(members.begin() + static_cast<std::ptrdiff_t>(n), members.end());
    }
    // Whether a dominates b in (age, score); selection's test, shared with every population.
    static bool dominates(const Member& a, const Member& b) noexcept { return evo::dominates(a, b); }

    // ---- one generation, on the island's worker thread only (defined in population_operations.cpp) ----

    // Immigration, emigration, re-seeding from raw_front and fresh random members, in that order.
    void add_new_members(math::Rand48& g, const Context& context);
    // One child per member present at entry; each replaces its parent or joins the population.
    void vary(math::Rand48& g, const Context& context);
    // Cuts the members back towards target in the scheme the island index selects.
    void select(math::Rand48& g, const Context& context);
    // Offers at most two members to the fronts and publishes admissions on front_queue: the best
    // by score, then the first of the better half under an order drawn from g that qualifies.
    // Without a front queue or members it changes nothing and draws nothing (front_admission.cpp).
    void update_fronts(math::Rand48& g, const Context& context);
    // Pre-screens member on the context's predictor, brings a copy to its final form, scores it
    // on the whole data and inserts it into the fronts, publishing what simplified_front admits;
    // records what it examined in seen. False when the member was skipped (no front queue, too
    // young, or already seen), true when it was examined.
    bool offer_to_fronts(Member& member, math::Rand48& g, const Context& context);
};

// Candidate solutions, with fronts of (error, complexity).
using Solution_population = Population<Solution, 2>;
// Fitness predictors, with fronts of one objective.
using Predictor_population = Population<Predictor, 1>;

extern template void Solution_population::add_new_members(math::Rand48&, const Scoring_context&);
extern template void Solution_population::vary(math::Rand48&, const Scoring_context&);
extern template void Solution_population::select(math::Rand48&, const Scoring_context&);
extern template void Solution_population::update_fronts(math::Rand48&, const Scoring_context&);
extern template bool Solution_population::offer_to_fronts(Individual<Solution>&, math::Rand48&, const Scoring_context&);
extern template void Predictor_population::add_new_members(math::Rand48&, const Predictor_context&);
extern template void Predictor_population::vary(math::Rand48&, const Predictor_context&);
extern template void Predictor_population::select(math::Rand48&, const Predictor_context&);

}  // namespace evo
