#pragma once
// Per-lane values of the operators that need nothing but their argument values. The packed
// evaluators take them lane by lane from the scalar switch itself, so that every lane is the
// double the row evaluator computes.

#include "math/model/op.hpp"

namespace math {

// True for the operators whose value depends on their argument values alone (not the
// constants, variables, column windows and the four basic operations with their negation,
// which the packed evaluators compute themselves).
bool is_lane_op(int id) noexcept;

// Value of such an operator from one lane's arguments.
double lane_op(const Op& o, double a0, double a1, double a2) noexcept;

}  // namespace math
