#pragma once
// Per-lane values of the operators that need nothing but their argument values. The packed
// evaluators call these once per lane where no vector instruction gives the same double.

namespace math {

using Lane_fn = double (*)(double a0, double a1, double a2) noexcept;

// The kernel of an operator id, or nullptr for the ids that read data (variables, column
// windows), carry their own value (constants) or are computed by the evaluators themselves.
Lane_fn lane_kernel(int id) noexcept;

}  // namespace math
