#pragma once
// The two sides of the settings' target that every metric compares, and the check that
// scoring reads only equations that exist.

#include "math/model/expression.hpp"

namespace evo {

class Settings;
class Solution;

struct Target_sides {
    const math::Expression* data_side = nullptr;   // child 0 of the target
    const math::Expression* model_side = nullptr;  // child 1 of the target
};

// The target's two children, when it has them and every equation call in it names an
// equation that both the solution and the settings' equation contexts hold; false otherwise,
// and the model is unusable.
bool readable_target_sides(const Settings& settings, const Solution& solution, Target_sides& sides) noexcept;

}  // namespace evo
