// The generation operations of the fitness-predictor population. They follow the solution
// population's steps; predictors are crossed and mutated with their own operations and scored
// against the island's trainers, and with no queues and empty fronts only the fresh members and
// the children act. Selection is the population's shared one, with the predictors' identity as
// its duplicate test.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "search/population/population.hpp"

namespace evo {

namespace {

// Most mutation calls made to get one change.
constexpr int mutation_attempts = 100;
// Generations between the draws that may re-seed a population from its whole front.
constexpr std::int64_t reseed_period = 1024;

// Whether a child's score lets it take its parent's place: no worse as numbers, finite against
// non-finite, or both non-finite.
bool child_score_acceptable(double child, double parent) noexcept {
    const bool no_worse = child <= parent || (std::isfinite(child) && !std::isfinite(parent));
    const bool equal = child == parent || (!std::isfinite(child) && !std::isfinite(parent));
    return no_worse || equal;
}

void mutate_until_changed(Predictor& p, double rate, math::Rand48& g, const Predictor_context& context) {
    if (!(rate > 0.0)) return;
    for (int k = 0; k < mutation_attempts; ++k)
        if (p.mutate(rate, g, context)) return;
}

}  // namespace

template <>
void Predictor_population::add_new_members(math::Rand48& g, const Predictor_context& context) {
    // No migration queue and an empty front: immigration, emigration and re-seeding find nothing,
    // but the re-seeding test's draw is taken all the same.
    if (generation % reseed_period == 0) g.uniform01();
    const std::size_t count = static_cast<std::size_t>(std::max(target, 0));
    do {
        members.emplace_back();
        Member& fresh = members.back();
        fresh.genome.randomize(g, context);
        fresh.score = 0.0;
        fresh.age = 0;
        fresh.score = fresh.genome.score_against_trainers(context);
    } while (members.size() < count);
}

template <>
void Predictor_population::vary(math::Rand48& g, const Predictor_context& context) {
    const std::size_t n = members.size();
    // Appended children never move the members, so a partner may be read in place.
    members.reserve(2 * n);
    Member child;
    for (std::size_t i = 0; i < n; ++i) {
        child = members[i];
        if (g.uniform01() < crossover_probability) {
            const Member& partner = members[g.uniform_index(static_cast<std::uint32_t>(n))];
            child.genome.crossover(partner.genome, g, context);
            child.age = std::max(child.age, partner.age);
            child.genome.mutate(mutation_rate, g, context);
        } else {
            mutate_until_changed(child.genome, mutation_rate, g, context);
        }
        child.score = child.genome.score_against_trainers(context);
        Member& parent = members[i];
        if (child.age == parent.age && child_score_acceptable(child.score, parent.score)) {
            std::swap(child, parent);
        } else {
            members.push_back(std::move(child));
            child = Member();
        }
    }
}

}  // namespace evo
