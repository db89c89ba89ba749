#pragma once
// The settings that steer simplification of a solution, read from the options tree each time a
// solution is brought to its final form.

#include "math/simplify/rule_loop.hpp"

namespace evo {

class Settings;

// "solutions.final_form_simplified": whether the final form simplifies equations (true when
// absent or not a boolean).
bool final_form_simplified(const Settings& settings);
// "solutions.expanding_simplifications": whether that simplification multiplies products out
// (on when absent or not a boolean).
math::Expansion expanding_simplifications(const Settings& settings);

}  // namespace evo
