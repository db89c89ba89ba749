#pragma once
// Equation calls written out as trees for the whole-series evaluator, which otherwise runs a
// call pair by pair through its register code.

#include <cstddef>

#include "math/model/expression.hpp"

namespace evo {
class Solution;
}

namespace math {

class Context;

// A tree to which evaluate_x2 gives the same lanes as to `tree`, bit for bit, with each
// equation call that evaluate_x2 runs as register code (those not below a windowed, aggregate
// or other row-dependent node) replaced by the called code's used instructions as a tree, the
// call's arguments put in for its variables. A call stays as it is when its code holds a
// column window form, which reads the called equation's own context, or when its tree would
// pass node_budget nodes.
Expression inline_calls_x2(const Expression& tree, const evo::Solution& solution, const Context& context,
                           std::size_t node_budget = 4096);

}  // namespace math
