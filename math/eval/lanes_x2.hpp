#pragma once
// Two-row blocks: two doubles in one SSE2 register. Lane 0 (the low element) belongs to the
// second row r1 of a row pair, lane 1 (the high element) to the first row r0, so that with the
// whole-series pairing (r0 = k + 1, r1 = k) lane 0 holds the earlier row.

#include <emmintrin.h>

#include <cstddef>
#include <limits>

#include "math/eval/call_sizes.hpp"
#include "math/eval/lane_declarations.hpp"

namespace math {

class Data_series;

// The two lanes as a plain vector type, for arrays and containers, which would drop the
// aliasing attribute of __m128d; the two convert to each other freely.
typedef double Lanes_x2 __attribute__((vector_size(16)));

// Where a two-row block reads its variables: the evaluated series and the pair's rows.
struct Row_ref_x2 {
    const Data_series* series = nullptr;
    int row0 = 0;
    int row1 = 0;
};

// Argument slots of an equation call with fewer than 200 arguments and callee variables.
struct Call_slots_x2 {
    __m128d slot[small_call_slots];
};

// Argument slots of every other equation call: `count` values, the callee's variable count.
struct Counted_slots_x2 {
    const __m128d* slots = nullptr;
    int count = 0;
};

inline __m128d nan_x2() noexcept { return _mm_set1_pd(std::numeric_limits<double>::quiet_NaN()); }
inline __m128d lanes_x2(double lane0, double lane1) noexcept { return _mm_set_pd(lane1, lane0); }
inline double lane0(__m128d v) noexcept { return _mm_cvtsd_f64(v); }
inline double lane1(__m128d v) noexcept { return _mm_cvtsd_f64(_mm_unpackhi_pd(v, v)); }

// Sum and product with a fixed operand order: when both lanes are NaN the first operand's NaN
// is the result. A compiler may swap the operands of a commutative vector operation, which
// would let the choice differ between two evaluators of one value.
inline __m128d add_x2(__m128d a, __m128d b) noexcept {
    __asm__("addpd %1, %0" : "+x"(a) : "x"(b));
    return a;
}
inline __m128d mul_x2(__m128d a, __m128d b) noexcept {
    __asm__("mulpd %1, %0" : "+x"(a) : "x"(b));
    return a;
}

// Negation as a product with -1: the sign of every number flips and a NaN stays as it is,
// sign bit included. Written out, since compilers turn a product with -1 into a sign flip.
inline __m128d negate_x2(__m128d a) noexcept {
    const __m128d is_nan = _mm_cmpunord_pd(a, a);
    const __m128d flipped = _mm_xor_pd(a, _mm_set1_pd(-0.0));
    return _mm_or_pd(_mm_and_pd(is_nan, a), _mm_andnot_pd(is_nan, flipped));
}

// Variable v of the block's series: both lanes NaN for a column the series does not have,
// each lane NaN on its own for a row outside it.
__m128d read_variable_x2(const Row_ref_x2& ref, int v) noexcept;

// Sorts each lane of v[0 .. n-1] ascending on its own. An ordered comparison decides every
// exchange, so a NaN never moves and the numbers of its lane are sorted around it.
void pair_lanes_sort(__m128d* v, std::size_t n) noexcept;

}  // namespace math
