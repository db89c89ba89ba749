#pragma once
// Archive forms of the front of solutions that progress records carry: its items, each an
// individual (solution, score, age) with its two objectives, which travel as a vector of
// doubles brought to exactly two entries on reading. Included only by translation units that
// instantiate archives of records holding fronts.

#include <cstddef>
#include <limits>
#include <vector>

#include "archive/collections.hpp"
#include "archive/solution_archive.hpp"
#include "math/front/pareto_front.hpp"
#include "math/model/solution.hpp"
#include "search/population/individual.hpp"

namespace boost::serialization {

template <class Archive>
void serialize(Archive& ar, evo::Individual<evo::Solution>& individual, const unsigned int) {
    ar& make_nvp("solution", individual.genome);
    ar& make_nvp("score", individual.score);
    ar& make_nvp("age", individual.age);
}

template <class Archive, std::size_t N>
void serialize(Archive& ar, math::Pareto_item<evo::Individual<evo::Solution>, N>& item, const unsigned int) {
    ar& make_nvp("individual", item.individual);
    std::vector<double> objectives(item.objectives.begin(), item.objectives.end());
    ar& make_nvp("objectives", objectives);
    if constexpr (Archive::is_loading::value) {
        // Whatever count arrived: missing objectives are unknown, surplus ones are dropped.
        objectives.resize(N, std::numeric_limits<double>::quiet_NaN());
        for (std::size_t k = 0; k < N; ++k) item.objectives[k] = objectives[k];
    }
}

// Items in storage order; reading takes them as they are, without dominance tests.
template <class Archive, std::size_t N>
void serialize(Archive& ar, math::Pareto_front<evo::Individual<evo::Solution>, N>& front, const unsigned int) {
    ar& make_nvp("items", front.items);
}

}  // namespace boost::serialization
