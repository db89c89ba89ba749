#pragma once
// An island's trainer solutions: the set against which its fitness predictors are judged.

#include <deque>

#include "math/model/solution.hpp"
#include "search/population/individual.hpp"

namespace evo {

class Trainer_population {
public:
    // Oldest at the front, newest at the back; each score is the solution's error on the
    // whole training data set.
    std::deque<Individual<Solution>> trainers;
    // The number of trainers to keep; set when a search installs its data.
    int target = 0;
};

}  // namespace evo
