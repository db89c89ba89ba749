#pragma once
// An island: the unit one worker thread advances. It holds candidate solutions, fitness
// predictors and the trainer solutions on which predictors are judged.

#include <utility>

#include "math/model/rand48.hpp"
#include "math/model/stop_request.hpp"
#include "search/population/population.hpp"
#include "search/population/trainer_population.hpp"

namespace evo {

class Settings;

// Islands sit side by side in their search's vector and each worker writes its own all the
// time (members, counters, tables): each starts on a cache line of its own, so that no two
// workers write to one line.
class alignas(64) Coevolution_system {
public:
    int index = 0;                     // the island's number in its search: 0 .. n - 1
    Solution_population solutions;     // candidate solutions
    Predictor_population predictors;   // fitness predictors
    Trainer_population trainers;       // trainers the predictors are scored against

    // An island numbered 0 holding the three populations; copies share the search's queues.
    Coevolution_system(Solution_population s, Predictor_population p, Trainer_population t)
        : solutions(std::move(s)), predictors(std::move(p)), trainers(std::move(t)) {}

    // Exchanges everything with other, index included.
    void swap(Coevolution_system& other) noexcept {
        using std::swap;
        swap(index, other.index);
        solutions.swap(other.solutions);
        predictors.swap(other.predictors);
        trainers.trainers.swap(other.trainers.trainers);
        swap(trainers.target, other.trainers.target);
    }
    friend void swap(Coevolution_system& a, Coevolution_system& b) noexcept { a.swap(b); }

    // Empties the island for a new search: both populations and the trainers; index, targets,
    // rates and queues stay.
    void clear() {
        solutions.clear();
        predictors.clear();
        trainers.trainers.clear();
    }

    // One generation, run by the island's worker with its own generator (generation_step.cpp);
    // abandoned with Work_abandoned once stop is seen, leaving the island fit for the next step.
    void step(math::Rand48& g, const Settings& settings, const Stop_request* stop = nullptr);
};

}  // namespace evo
