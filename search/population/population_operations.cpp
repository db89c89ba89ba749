// The generation operations of a population, for solutions and predictors alike.
//
// Interim bodies: selection, variation and immigration are built next and replace these. Until
// then a generation adds fresh random members up to the target (at least one), varies nothing
// and cuts the members back to the target in score order, so that a search runs end to end with
// bounded memory. Front admission lives in front_admission.cpp, the predictors' growth in
// predictor_population.cpp.

#include <cstddef>
#include <utility>

#include "search/population/individual_order.hpp"
#include "search/population/population.hpp"
#include "search/settings.hpp"

namespace evo {

namespace {

Individual<Solution> fresh_member(math::Rand48& g, const Scoring_context& context) {
    Individual<Solution> m;
    m.genome.randomize(g, *context.settings);
    m.age = 0;
    m.score = m.genome.error_on_rows(context);
    return m;
}

}  // namespace

template <class Genome, std::size_t Objectives>
void Population<Genome, Objectives>::add_new_members(math::Rand48& g, const Context& context) {
    do {
        members.push_back(fresh_member(g, context));
    } while (members.size() < static_cast<std::size_t>(target < 0 ? 0 : target));
}

template <class Genome, std::size_t Objectives>
void Population<Genome, Objectives>::vary(math::Rand48&, const Context&) {}

template <class Genome, std::size_t Objectives>
void Population<Genome, Objectives>::select(math::Rand48&, const Context&) {
    sort_individuals(members, By_score{}, Sort_kind::stable);
    const std::size_t keep = static_cast<std::size_t>(target < 0 ? 0 : target);
    if (members.size() > keep) members.erase(members.begin() + static_cast<std::ptrdiff_t>(keep), members.end());
}

template void Solution_population::add_new_members(math::Rand48&, const Scoring_context&);
template void Solution_population::vary(math::Rand48&, const Scoring_context&);
template void Solution_population::select(math::Rand48&, const Scoring_context&);
template void Predictor_population::select(math::Rand48&, const Predictor_context&);

}  // namespace evo
