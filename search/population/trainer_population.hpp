#pragma once
// An island's trainer solutions: the set against which its fitness predictors are judged.

#include <deque>
#include <vector>

#include "math/eval/predictor.hpp"
#include "math/model/solution.hpp"
#include "math/model/stop_request.hpp"
#include "search/population/individual.hpp"

namespace math {
class Rand48;
}

namespace evo {

class Settings;

class Trainer_population {
public:
    // Oldest at the front, newest at the back; each score is the solution's error on the
    // whole training data set.
    std::deque<Individual<Solution>> trainers;
    // The number of trainers to keep; set when a search installs its data.
    int target = 0;

    // Appends random trainers drawn from g, each scored on the training data, until target are
    // held; draws nothing when the set is full. Passes on std::invalid_argument from the draws.
    // Throws Work_abandoned once stop is seen; every trainer held then is scored.
    void top_up(math::Rand48& g, const Settings& settings, int island_index, const Stop_request* stop = nullptr);
    // Adds the solution member whose entry would make the scores of the best predictors vary
    // most (the best member by score when none has a usable value), scores it on the training
    // data and drops the oldest trainers beyond target. Sorts the predictor members by score
    // order, stably. Does nothing without solution members. Throws Work_abandoned once stop is
    // seen, before any trainer is added.
    void update(const std::vector<Individual<Solution>>& solutions, std::vector<Individual<Predictor>>& predictors,
                const Settings& settings, int island_index, const Stop_request* stop = nullptr);
    // The population variance of the scores of the first three quarters of the predictor
    // members against these trainers with the oldest replaced by candidate, which enters with
    // its own score.
    double candidate_value(const std::vector<Individual<Predictor>>& predictors, const Individual<Solution>& candidate,
                           const Settings& settings, int island_index) const;
};

}  // namespace evo
