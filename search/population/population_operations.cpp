// The generation operations of a population, written once for every kind of genome: selection
// and variation read the genome only through its identity and its record of member operations.
//
// Predictors take the same steps: with no queues and empty fronts only the every-1024th
// re-seeding draw, the fresh members and the children act. Front admission lives in
// front_admission.cpp.

#include <cstddef>
#include <utility>

#include "search/population/member_operations.hpp"
#include "search/population/population.hpp"
#include "search/population/selection.hpp"
#include "search/population/variation.hpp"
#include "search/settings.hpp"

namespace evo {

template <class Genome, std::size_t Objectives>
void Population<Genome, Objectives>::add_new_members(math::Rand48& g, const Context& context) {
    add_new_members_with(*this, g, context, Member_operations<Genome>{});
}

template <class Genome, std::size_t Objectives>
void Population<Genome, Objectives>::vary(math::Rand48& g, const Context& context) {
    vary_with(*this, g, context, Member_operations<Genome>{});
}

template <class Genome, std::size_t Objectives>
void Population<Genome, Objectives>::select(math::Rand48&, const Context& context) {
    select_members(*this, context.island_index);
}

template void Solution_population::add_new_members(math::Rand48&, const Scoring_context&);
template void Solution_population::vary(math::Rand48&, const Scoring_context&);
template void Solution_population::select(math::Rand48&, const Scoring_context&);
template void Predictor_population::add_new_members(math::Rand48&, const Predictor_context&);
template void Predictor_population::vary(math::Rand48&, const Predictor_context&);
template void Predictor_population::select(math::Rand48&, const Predictor_context&);

}  // namespace evo
