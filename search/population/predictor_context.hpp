#pragma once
// What every fitness-predictor operation receives: the settings, the island's trainers, the
// island's index and its worker's stop request.

#include "math/model/stop_request.hpp"

namespace evo {

class Settings;
class Trainer_population;

struct Predictor_context {
    const Settings* settings = nullptr;             // predictor_samples and the training data
    const Trainer_population* trainers = nullptr;   // the island's trainers, in population order
    int island_index = 0;                           // passed on when trainers are scored
    const Stop_request* stop = nullptr;             // the worker's; seen, it abandons the work; null: none
};

}  // namespace evo
