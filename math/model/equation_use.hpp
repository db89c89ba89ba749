#pragma once
// Which equations of a solution a tree actually reads: through its own calls, and through the
// arguments of a call that the called equation reads.

#include "math/model/expression.hpp"
#include "math/model/solution.hpp"

namespace math {

// True when the tree calls equation i, or passes it as an argument that the called equation
// reads. Calls inside an equation's own code are not followed, and a call naming an equation
// the solution lacks reads nothing.
bool uses_equation(const Expression& tree, const evo::Solution& solution, int i) noexcept;

}  // namespace math
