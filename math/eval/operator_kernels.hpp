#pragma once
// The kernel table: for every operator id, the arithmetic of the operators whose value needs
// nothing but their argument values, once for each evaluation path. Each path's departures
// from the double-precision rule are marked in the operator's row, not in a switch of its own.
// The leaves and windows that read data, calls, windows over subtrees and aggregates have no
// kernel here: their paths compute them.

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "math/eval/lanes_x4.hpp"
#include "math/model/op.hpp"

namespace math {
namespace kernels {

// How the two-row path computes an operator.
enum class Pair_form : std::uint8_t {
    per_lane,  // the double kernel on each lane
    packed,    // both lanes at once: add and multiply with a fixed operand order, negation as a
               // product with -1 (a NaN keeps its sign)
    none,      // no kernel: NaN in both lanes
};

// How the four-row path computes an operator in single precision.
enum class Single_form : std::uint8_t {
    same_rule,        // the double rule on float lanes
    vector_function,  // sin, cos, exp and log of the vector library (a few units in the last place)
    float_function,   // the float library function of the same name, lane by lane
    widened,          // the double rule on the lane widened to double, rounded once
    single_steps,     // a rule whose intermediate steps are rounded to single precision
    no_nan_test,      // the packed minimum or maximum, which picks the second operand on NaN
    kept_nan,         // negation as a product with -1: a NaN passes with its sign
    none,             // no kernel: NaN in every lane
};

// Value of an operator from argument slots a[0..2] (slots past its arity are not read).
using Scalar_kernel = double (*)(const Op& o, const double* a) noexcept;
// The same on two lanes, lane 0 the block's second row.
using Pair_kernel = __m128d (*)(const Op& o, const __m128d* a) noexcept;
// out[e] = the operator on slots a0[e], a1[e], a2[e] for e < n, in single precision.
using Quad_kernel = void (*)(const Op& o, std::size_t n, const Lanes_x4* a0, const Lanes_x4* a1,
                             const Lanes_x4* a2, Lanes_x4* out) noexcept;

// One operator's row of the table.
struct Kernel {
    Scalar_kernel scalar;     // the row evaluator, register-code runs and the per-lane forms
    Pair_kernel pair;         // the two-row path
    Quad_kernel quad;         // the four-row path
    Pair_form pair_form;      // how pair departs from scalar
    Single_form single_form;  // how quad departs from scalar
};

// Row id of the table; ids outside 0..82 share the row without kernel.
extern const Kernel table[op::OP_COUNT];
extern const Kernel no_kernel;

// The kernels of an operator id.
inline const Kernel& of(int id) noexcept { return op::is_valid(id) ? table[id] : no_kernel; }
// True when the id's value is a function of its op record and argument values alone.
inline bool has_kernel(int id) noexcept { return of(id).single_form != Single_form::none; }

}  // namespace kernels
}  // namespace math
