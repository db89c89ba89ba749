#pragma once
// The two repairs of an equation for callers whose used flags already match the code, which
// then need not recompute them on entry nor on leaving unchanged code.

#include "math/model/rand48.hpp"
#include "math/model/register_code.hpp"

namespace evo {

class Settings;

// Solution_equation::repair_nesting for an equation whose used flags match its code; leaves them
// matching.
bool repair_nesting_on_current_flags(Solution_equation& equation, int i, double p, math::Rand48& g,
                                     const Settings& settings);
// Solution_equation::repair_ops for an equation whose used flags match its code; leaves them
// matching.
bool repair_ops_on_current_flags(Solution_equation& equation, int i, math::Rand48& g, const Settings& settings);

}  // namespace evo
