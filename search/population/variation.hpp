#pragma once
// Growing a population before selection: members from the migration queue, from the population's
// own front and from random draws, then one child of every member. Every random number comes
// from the worker's generator in a fixed order; the record of member operations (score, mutate,
// crossover, randomize) supplies what depends on the kind of genome.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "math/model/rand48.hpp"
#include "search/population/individual_order.hpp"

namespace evo {

// Emigrants are offered only while the migration queue holds fewer records than this.
constexpr int migration_limit = 100;
// Most mutation calls made to get one change.
constexpr int mutation_attempts = 100;
// Generations between the draws that may re-seed the whole front.
constexpr std::int64_t reseed_period = 1024;
// Probability that such a draw re-seeds the whole front.
constexpr double reseed_probability = 0.125;

// Mutates until a call reports a change, at most mutation_attempts calls; none at a rate that
// is not above 0.
template <class Genome, class Context, class Operations>
void mutate_until_changed(Genome& genome, double rate, math::Rand48& g, const Context& context,
                          const Operations& operations) {
    if (!(rate > 0.0)) return;
    for (int k = 0; k < mutation_attempts; ++k)
        if (operations.mutate(genome, rate, g, context)) return;
}

// Immigration, emigration, re-seeding from raw_front and fresh random members, in that order;
// at least one fresh member, and as many as bring the count to the target.
template <class Population, class Context, class Operations>
void add_new_members_with(Population& population, math::Rand48& g, const Context& context,
                          const Operations& operations) {
    using Member = typename Population::Member;
    auto& members = population.members;
    auto* queue = population.migration_queue;

    if (queue) {
        Member immigrant;
        // Migrants travel as copies their island keeps and frees, so that no island frees into
        // another's allocator.
        if (queue->try_pop_kept(immigrant)) {
            try {
                immigrant.score = operations.score(immigrant.genome, context);
            } catch (...) {
                // A step abandoned here hands the migrant back rather than lose it.
                queue->push(std::move(immigrant));
                throw;
            }
            members.push_back(std::move(immigrant));
        }
        if (!members.empty() && queue->size() < migration_limit)
            queue->push_kept(members[g.uniform_index(static_cast<std::uint32_t>(members.size()))]);
    }

    // A front member comes back as it was admitted, nudged by mutation and scored anew.
    auto reseed = [&](const Member& admitted) {
        Member copy = admitted;
        mutate_until_changed(copy.genome, population.mutation_rate, g, context, operations);
        copy.score = operations.score(copy.genome, context);
        members.push_back(std::move(copy));
    };
    const auto& front = population.raw_front.items;
    if (!front.empty()) reseed(front[g.uniform_index(static_cast<std::uint32_t>(front.size()))].individual);
    if (population.generation % reseed_period == 0 && g.uniform01() < reseed_probability)
        for (std::size_t k = 0; k < front.size(); ++k) reseed(front[k].individual);

    const std::size_t target = static_cast<std::size_t>(std::max(population.target, 0));
    do {
        Member fresh;
        operations.randomize(fresh.genome, g, context);
        fresh.age = 0;
        fresh.score = operations.score(fresh.genome, context);
        members.push_back(std::move(fresh));
    } while (members.size() < target);
}

// One child of every member present at entry, by crossover with a random partner and one
// mutation, or by mutation alone; a child of its parent's age that scores no worse takes the
// parent's place, any other joins the population.
template <class Population, class Context, class Operations>
void vary_with(Population& population, math::Rand48& g, const Context& context, const Operations& operations) {
    using Member = typename Population::Member;
    auto& members = population.members;
    const std::size_t n = members.size();
    // Appended children never move the members, so a partner may be read in place.
    members.reserve(2 * n);
    Member child;
    for (std::size_t i = 0; i < n; ++i) {
        child = members[i];
        if (g.uniform01() < population.crossover_probability) {
            const Member& partner = members[g.uniform_index(static_cast<std::uint32_t>(n))];
            operations.crossover(child.genome, partner.genome, g, context);
            child.age = std::max(child.age, partner.age);
            operations.mutate(child.genome, population.mutation_rate, g, context);
        } else {
            mutate_until_changed(child.genome, population.mutation_rate, g, context, operations);
        }
        child.score = operations.score(child.genome, context);
        Member& parent = members[i];
        if (child.age == parent.age &&
            (score_no_worse(child.score, parent.score) || scores_equal(child.score, parent.score)))
            std::swap(child, parent);
        else
            population.append(child);
    }
}

}  // namespace evo
