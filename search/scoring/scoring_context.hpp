#pragma once
// What scoring a solution on a fitness predictor's rows needs: the settings, the predictor, the
// island that asks and its worker's stop request.

#include "math/eval/predictor.hpp"
#include "math/model/stop_request.hpp"

namespace evo {

class Settings;

struct Scoring_context {
    const Settings* settings = nullptr;    // target, metric, training data, counters
    const Predictor* predictor = nullptr;  // whose entries give the rows to score on
    int island_index = 0;                  // selects the metric on islands 1, 5, 9, ...
    const Stop_request* stop = nullptr;    // the worker's; seen, it abandons the work; null: none
};

}  // namespace evo
