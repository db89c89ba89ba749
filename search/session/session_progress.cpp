// The progress poll of a search: the mean generation of its islands, the settings' evaluation
// counter and how many workers are in use, and the results that the islands and the
// linear-fitting worker published, re-scored into the search's front.

#include <algorithm>
#include <cstdint>
#include <utility>

#include "search/core_count.hpp"
#include "search/scoring/fitness_pair.hpp"
#include "search/session/search_session.hpp"
#include "search/settings.hpp"

namespace evo {

namespace {

using Front_item = Search_session::Front_item;

// The published item's solution in final form, with its score and age and its objectives on
// the whole data under the search's own metric.
Front_item rescored(const Front_item& published, math::Rand48& g, const Settings& settings) {
    Individual<Solution> copy = published.individual;
    copy.genome.simplify_final(g, settings);
    const Fitness_pair f = copy.genome.fitness(settings, 0);
    return Front_item(std::move(copy), f.error, f.complexity);
}

}  // namespace

Search_progress Search_session::get_progress() {
    std::int64_t generation_sum = 0;
    for (const Coevolution_system& island : islands) generation_sum += island.solutions.generation;
    progress.generations = islands.empty() ? 0 : generation_sum / static_cast<std::int64_t>(islands.size());
    progress.evaluations = settings ? settings->evaluations.value() : 0;

    progress.active_threads =
        is_active() ? std::min(static_cast<int>(threads.size()), effective_core_count()) : 0;

    // Simplifying and scoring need the settings; without them the items stay queued.
    if (settings) {
        Front_item work;
        if (linear_fitting.take_result(work)) {
            progress.front.insert(rescored(work, generator, *settings));
            // The islands may breed from the model as it was fitted, whatever the queue holds.
            migration_queue.push(work.individual);
        }
        for (int taken = 0; taken < progress_items_per_poll && front_queue.try_pop(work); ++taken)
            progress.front.insert(rescored(work, generator, *settings));
    }
    return progress;
}

}  // namespace evo
