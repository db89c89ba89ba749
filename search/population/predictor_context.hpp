#pragma once
// What every fitness-predictor operation receives: the settings, the island's trainers and the
// island's index.

namespace evo {

class Settings;
class Trainer_population;

struct Predictor_context {
    const Settings* settings = nullptr;             // predictor_samples and the training data
    const Trainer_population* trainers = nullptr;   // the island's trainers, in population order
    int island_index = 0;                           // passed on when trainers are scored
};

}  // namespace evo
