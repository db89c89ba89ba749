// Admission of a solution population's members to its two fronts and to the search's front
// queue, behind a cheap pre-screen and the table of solutions already examined.

#include <cstddef>
#include <cstdint>

#include "search/population/individual_order.hpp"
#include "search/population/population.hpp"
#include "search/population/thread_shuffle.hpp"
#include "search/scoring/fitness_pair.hpp"
#include "search/settings.hpp"

namespace evo {

namespace {

// Whether some item of front is no worse than (error, complexity) in both; an empty front never is.
template <class Front>
bool covered(const Front& front, const Fitness_pair& objectives) {
    using Item = typename Front::Item;
    for (const Item& item : front.items)
        if (Item::no_worse(item.objectives[0], objectives.error) &&
            Item::no_worse(item.objectives[1], objectives.complexity))
            return true;
    return false;
}

// Islands 1, 5, 9, ... publish a candidate their own front refused whenever the queue is empty,
// so the search's front keeps being fed when the island's front has stalled.
bool publishes_refused(int island_index) noexcept { return island_index % 4 == 1; }

// The three orders the second offer may pick from the better half in.
enum class Second_offer_order : std::uint32_t { by_score = 0, oldest_first = 1, shuffled_halves = 2 };

}  // namespace

template <class Genome, std::size_t Objectives>
void Population<Genome, Objectives>::update_fronts(math::Rand48& g, const Context& context) {
    if (!front_queue || members.empty()) return;
    sort_individuals(members, By_score{}, Sort_kind::unstable);

    Member& best = members.front();
    if (!too_young_for_fronts(best.age, generation) && !seen.contains(best.genome)) offer_to_fronts(best, g, context);

    const std::size_t n = members.size();
    const std::size_t half = n / 2;
    const auto begin = members.begin();
    switch (static_cast<Second_offer_order>(g.next() % 3)) {
    case Second_offer_order::by_score:
        sort_individuals(members, By_score{}, Sort_kind::unstable);
        break;
    case Second_offer_order::oldest_first:
        sort_individuals(members, [](const Member& a, const Member& b) { return age_order(b, a); }, Sort_kind::unstable);
        break;
    case Second_offer_order::shuffled_halves:
        thread_shuffle(begin, begin + static_cast<std::ptrdiff_t>(half));
        thread_shuffle(begin + static_cast<std::ptrdiff_t>(half), members.end());
        break;
    }

    for (std::size_t i = 0; i < half; ++i) {
        Member& m = members[i];
        if (too_young_for_fronts(m.age, generation) || seen.contains(m.genome)) continue;
        offer_to_fronts(m, g, context);
        return;
    }
}

template <class Genome, std::size_t Objectives>
bool Population<Genome, Objectives>::offer_to_fronts(Member& member, math::Rand48& g, const Context& context) {
    if (!front_queue || too_young_for_fronts(member.age, generation) || seen.contains(member.genome)) return false;
    const Settings& settings = *context.settings;

    // The pre-screen on the predictor's rows; a candidate both fronts already match is not
    // worth the whole data, and stays unrecorded so that a later, better scored copy may pass.
    const Fitness_pair quick = member.genome.quick_fitness(context);
    if (covered(simplified_front, quick) && covered(raw_front, quick)) return true;

    Member simplified = member;
    simplified.genome.simplify_final(g, settings, context.stop);
    const bool already_seen = seen.contains(simplified.genome);
    if (!already_seen) {
        const Fitness_pair full = simplified.genome.fitness(settings, context.island_index, context.stop);
        const Front_item admitted(simplified, full.error, full.complexity);
        if (simplified_front.insert(admitted)) {
            front_queue->push(admitted);
            raw_front.insert(Front_item(member, full.error, full.complexity));
        } else if (publishes_refused(context.island_index) && front_queue->size() == 0) {
            front_queue->push(admitted);
        }
        seen.insert(simplified.genome, 0);
    }
    seen.insert(member.genome, 0);
    return true;
}

template void Solution_population::update_fronts(math::Rand48&, const Scoring_context&);
template bool Solution_population::offer_to_fronts(Individual<Solution>&, math::Rand48&, const Scoring_context&);

}  // namespace evo
