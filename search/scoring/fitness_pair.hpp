#pragma once
// The result of scoring a solution for a front: its error and its complexity.

namespace evo {

struct Fitness_pair {
    double error = 0.0;       // lower is better; +inf for an unusable model, NaN for an unknown metric id
    double complexity = 0.0;  // the solution's complexity, or the pre-screen's reduced form
};

}  // namespace evo
