#pragma once
// What scoring a solution on a fitness predictor's rows needs: the settings, the predictor and
// the island that asks.

#include "math/eval/predictor.hpp"

namespace evo {

class Settings;

struct Scoring_context {
    const Settings* settings = nullptr;    // target, metric, training data, counters
    const Predictor* predictor = nullptr;  // whose entries give the rows to score on
    int island_index = 0;                  // selects the metric on islands 1, 5, 9, ...
};

}  // namespace evo
