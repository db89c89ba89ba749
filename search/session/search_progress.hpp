#pragma once
// What a search reports to its owner at every poll: its counters, its front of solutions and
// how many worker threads it keeps busy.

#include <cstdint>

#include "math/front/pareto_front.hpp"
#include "math/model/solution.hpp"
#include "search/population/individual.hpp"

namespace evo {

class Search_progress {
public:
    std::int64_t evaluations = 0;  // the settings' evaluation counter at the last poll
    std::int64_t generations = 0;  // mean solution generation of the islands at the last poll
    math::Pareto_front<Individual<Solution>, 2> front;  // re-scored solutions, (error, complexity)
    int active_threads = 0;        // worker threads counted as in use at the last poll
};

}  // namespace evo
